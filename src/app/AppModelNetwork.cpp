// The model's network services: identity, receiver, advertisement, browsing and
// presence, and the receiving switch.
#include "app/AppModel.h"
#include "platform/startDetached.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QPointer>
#include <QStandardPaths>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

QCoro::Task<bool> refused() {
    co_return false;
}

} // namespace

QCoro::Task<> AppModel::startNetwork() {
    try {
        const QString folder = _setup.identityFolder.value_or(
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        if (folder.isEmpty())
            throw std::runtime_error("no per-user application data folder");
        _identity = co_await Identity::init(folder);
    } catch (const std::exception& error) {
        // Without an identity the device still receives, unencrypted, and advertises no key.
        qDebug().noquote()
            << QStringLiteral("[marshlight] identity unavailable — legacy plaintext receiver: ") +
                   QString::fromUtf8(error.what());
    }

    // What receptions cut off by a crash or power loss left: never shown, never kept.
    co_await TransferServer::removeLeftovers(_saveDir);
    co_await refreshInbox();

    _discovery->onPeers = [this](QList<Peer> peers) {
        _peers = std::move(peers);
        notify();
    };
    _presence->onChange = [this] { notify(); };
    _presence->start([this] { return watchedPeers(); });
    _discovery->onName = [this](QString name) { setAdvertisedName(std::move(name)); };
    _discovery->ownKey = deviceKey();

    if (_receiveMode != ReceiveMode::off && _setup.receiving) {
        co_await startServer();
        co_await _discovery->advertise(_deviceName, _port, deviceKey());
    }

    co_await _discovery->browse();
}

QList<Peer> AppModel::watchedPeers() const {
    QList<Peer> watched;
    for (const QString& id : _myDevices) {
        if (auto peer = onlinePeerRaw(id))
            watched.append(std::move(*peer));
    }
    return watched;
}

QCoro::Task<> AppModel::startServer() {
    co_await retireServer();
    // Connections keep running after stop(), and their callbacks come back here;
    // they find nothing once the model is gone.
    const QPointer<AppModel> self(this);
    auto* server = new TransferServer(
        _saveDir, _identity,
        [self](FileHeader header, std::optional<QString> key) {
            return self ? self->onRequest(std::move(header), std::move(key)) : refused();
        },
        [self](const QString& id, const FileHeader& header) {
            if (self)
                self->onStart(id, header);
        },
        [self](const QString& id, double fraction) {
            if (self)
                self->onProgress(id, fraction);
        },
        [self](const QString& id, const std::optional<QStringList>& paths,
               const std::optional<TransferError>& error) {
            if (self)
                startDetached(self->onDone(id, paths, error));
        },
        this);
    server->setTimings(_setup.timings.transfer);
    _server = server;
    _port = co_await server->start();
}

QCoro::Task<> AppModel::retireServer() {
    // Forgotten first, so that nothing starts on a stopped server while it stops.
    TransferServer* old = std::exchange(_server, nullptr);
    if (!old)
        co_return;
    co_await old->stop();
    _retiredServers.append(old);
    dropIdleServers();
}

void AppModel::dropIdleServers() {
    // A request still waiting for its answer may yet start a reception there.
    if (!_incomingFrom.isEmpty() || !_requests.isEmpty())
        return;
    for (const QPointer<TransferServer>& server : std::as_const(_retiredServers)) {
        if (server)
            server->deleteLater();
    }
    _retiredServers.clear();
}

QCoro::Task<> AppModel::switchReceiving(ReceiveMode mode) {
    if (!_setup.receiving)
        co_return;
    if (mode == ReceiveMode::off) {
        co_await _discovery->stopAdvertising();
        co_await retireServer();
        _advertisedName.clear();
        _port = 0;
        co_return;
    }
    // Only when none runs: switching on must never leave two servers listening.
    if (_server)
        co_return;
    co_await startServer();
    co_await _discovery->advertise(_deviceName, _port, deviceKey());
}

QCoro::Task<> AppModel::readvertise() {
    // Nothing is advertised while this run does not receive (or before the server is up).
    if (!_setup.receiving || !_server)
        co_return;
    co_await _discovery->advertise(_deviceName, _port, deviceKey());
}

QCoro::Task<> AppModel::rescan() {
    co_await _discovery->browse();
}

QCoro::Task<> AppModel::probePresence() {
    _presence->start([this] { return watchedPeers(); });
    // Polled: the monitor reports changes of the offline set, not the end of a round.
    while (_presence->isProbing())
        co_await QCoro::sleepFor(20ms);
}
