#include "cli/peerLookup.h"

#include <QDeadlineTimer>

PeerWatch::PeerWatch()
    : _dnsSd(std::make_shared<AvahiDnsSd>())
    , _discovery(_dnsSd) {
    _discovery.onPeers = [this](QList<Peer> peers) {
        _peers = std::move(peers);
        _changed.notify();
        Q_EMIT changed();
    };
}

QCoro::Task<std::optional<QString>> PeerWatch::start() {
    try {
        co_await _discovery.browse();
    } catch (const std::exception& error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return std::nullopt;
}

std::optional<QString> PeerWatch::unavailable() const {
    if (_dnsSd->isAvailable())
        return std::nullopt;
    return QString::fromUtf8(DnsSdUnavailable().what());
}

std::optional<Peer> PeerWatch::_match(const QString& wanted) const {
    for (const Peer& peer : _peers) {
        if (peer.name == wanted || peer.serviceName == wanted || peer.key == wanted.toLower())
            return peer;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<Peer>> PeerWatch::find(QString wanted,
                                                 std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        if (auto peer = _match(wanted))
            co_return peer;
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        if (remaining.count() <= 0)
            co_return std::nullopt;
        const bool changedInTime = co_await _changed.wait(remaining);
        if (!changedInTime)
            co_return std::nullopt;
    }
}

QCoro::Task<PeerTarget> lookUpPeer(QString nameOrKey, std::chrono::milliseconds timeout) {
    PeerWatch watch;
    if (const auto error = co_await watch.start())
        throw std::runtime_error(error->toStdString());
    const auto peer = co_await watch.find(nameOrKey, timeout);
    if (!peer) {
        if (const auto error = watch.unavailable())
            throw std::runtime_error(error->toStdString());
        throw std::runtime_error(
            QStringLiteral("no device \"%1\" found on the network").arg(nameOrKey).toStdString());
    }
    PeerTarget target;
    target.host = peer->host;
    target.port = quint16(peer->port);
    if (peer->version >= 4)
        target.key = peer->key;
    target.handshake = peer->version > 2;
    co_return target;
}
