#include "app/AppModelBackend.h"

#include "app/AppModel.h"
#include "platform/startDetached.h"

AppModelBackend::AppModelBackend(AppModel& model)
    : _model(model) {}

PanelState AppModelBackend::state() const {
    PanelState state;
    state.deviceName = _model.deviceName();
    state.advertisedName = _model.advertisedName();
    state.port = _model.port();
    state.receiveMode = _model.receiveMode();
    for (const QString& id : _model.myDevices())
        state.devices << SavedDevice{id, _model.deviceNames().value(id, id), std::nullopt};
    state.jobs = _model.jobs();
    state.inbox = _model.inbox();
    state.requests = _model.requests();
    state.nearby = _model.peers();
    return state;
}

int AppModelBackend::addListener(std::function<void()> listener) {
    return _model.addListener(std::move(listener));
}

void AppModelBackend::removeListener(int id) {
    _model.removeListener(id);
}

void AppModelBackend::sendPaths(QStringList, Peer) {}

void AppModelBackend::respond(IncomingRequest, bool) {}

void AppModelBackend::pairDevice(Peer) {}

void AppModelBackend::removeDevice(QString) {}

void AppModelBackend::deleteItem(InboxItem) {}

QCoro::Task<> AppModelBackend::rescan() {
    co_return;
}

void AppModelBackend::setDeviceName(QString name) {
    startDetached(_model.setDeviceName(std::move(name)));
}

void AppModelBackend::setReceiveMode(ReceiveMode mode) {
    startDetached(_model.setReceiveMode(mode));
}

void AppModelBackend::setLang(QString code) {
    startDetached(_model.setLang(std::move(code)));
}

bool AppModelBackend::cancelJob(QString) {
    return false;
}
