#pragma once

#include "discovery/AvahiDnsSd.h"
#include "discovery/Discovery.h"
#include "platform/Wakeup.h"

#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>
#include <optional>

// Browses the network for the commands: the current peer list, and waiting for
// one peer by name, service name or key.
class PeerWatch : public QObject {
    Q_OBJECT
public:
    PeerWatch();

    // Starts browsing; the error text when the DNS-SD service cannot be used.
    QCoro::Task<std::optional<QString>> start();
    // The error text when the DNS-SD service went away, else none.
    std::optional<QString> unavailable() const;
    const QList<Peer>& peers() const { return _peers; }
    // The first visible peer matching wanted, waiting up to timeout for it.
    QCoro::Task<std::optional<Peer>> find(QString wanted, std::chrono::milliseconds timeout);

Q_SIGNALS:
    void changed();

private:
    std::optional<Peer> _match(const QString& wanted) const;

    std::shared_ptr<AvahiDnsSd> _dnsSd;
    Discovery _discovery;
    QList<Peer> _peers;
    Wakeup _changed; // wakes find(): the peer list may change several times in one go
};

// Where and how to send to a peer found by its name, service name or key.
struct PeerTarget {
    QString host;
    quint16 port = 0;
    std::optional<QString> key; // advertised by version 4 and later
    bool handshake = true;      // spoken by version 3 and later
};

// Browses until the peer appears, at most timeout; raises std::runtime_error
// when it does not or when the DNS-SD service is unavailable.
QCoro::Task<PeerTarget> lookUpPeer(QString nameOrKey, std::chrono::milliseconds timeout);
