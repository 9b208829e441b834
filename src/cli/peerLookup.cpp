/*
 * Wraps discovery for the listing commands: the discovery callback stores the latest peer list and
 * emits changed, and browse or service failures come back as text.
 */
#include "cli/peerLookup.h"

PeerWatch::PeerWatch()
    : _dnsSd(std::make_shared<AvahiDnsSd>())
    , _discovery(_dnsSd) {
    // Each callback replaces the whole list, so peers() is the latest full snapshot.
    _discovery.onPeers = [this](QList<Peer> peers) {
        _peers = std::move(peers);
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
