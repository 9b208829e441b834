#pragma once

#include "app/findPeer.h"
#include "discovery/AvahiDnsSd.h"
#include "discovery/Discovery.h"

#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>
#include <optional>

// Browses the network for the commands that list what is on it.
class PeerWatch : public QObject {
    Q_OBJECT
public:
    PeerWatch();

    // Starts browsing; the error text when the DNS-SD service cannot be used.
    QCoro::Task<std::optional<QString>> start();
    // The error text when the DNS-SD service went away, else none.
    std::optional<QString> unavailable() const;
    const QList<Peer>& peers() const { return _peers; }

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<AvahiDnsSd> _dnsSd;
    Discovery _discovery;
    QList<Peer> _peers;
};
