/*
 * Adapts the application model to the window's panel interface. state() builds a fresh PanelState
 * snapshot from the model's getters, and listener calls pass straight through. Each operation
 * starts the model's coroutine detached, so the window never waits; only rescan hands its task
 * back.
 */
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
    // Own name and key are already excluded by listedDevices. isOnline is tested first, because
    // onlinePeerRaw ignores presence.
    for (const QString& id : _model.listedDevices()) {
        // A discovered device whose probes fail counts as offline.
        state.devices << SavedDevice{id, _model.displayName(id),
                                     _model.isOnline(id) ? _model.onlinePeerRaw(id) : std::nullopt};
    }
    // The lists are copied into the snapshot, so later model changes do not alter it.
    state.jobs = _model.jobs();
    state.inbox = _model.inbox();
    state.requests = _model.requests();
    state.nearby = _model.nearbyPeers();
    return state;
}

int AppModelBackend::addListener(std::function<void()> listener) {
    return _model.addListener(std::move(listener));
}

void AppModelBackend::removeListener(int id) {
    _model.removeListener(id);
}

void AppModelBackend::sendPaths(QStringList paths, Peer peer) {
    // Not waited for; failures show up only in the transfer row.
    startDetached(_model.sendPaths(std::move(paths), std::move(peer)));
}

void AppModelBackend::respond(IncomingRequest request, bool accept) {
    _model.respond(request, accept);
}

void AppModelBackend::pairDevice(Peer peer) {
    startDetached(_model.pairDevice(std::move(peer)));
}

void AppModelBackend::removeDevice(QString id) {
    startDetached(_model.removeDevice(std::move(id)));
}

void AppModelBackend::deleteItem(InboxItem item) {
    startDetached(_model.deleteItem(std::move(item)));
}

QCoro::Task<> AppModelBackend::rescan() {
    // Returned so that the caller can wait until the new browse runs.
    return _model.rescan();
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

bool AppModelBackend::canCancel() const {
    // Always true: the model supports cancelJob.
    return true;
}

bool AppModelBackend::cancelJob(QString id) {
    // Answered synchronously by the model; false when nothing could be cancelled.
    return _model.cancelJob(id);
}
