#include "discovery/PresenceMonitor.h"

#include "platform/Wakeup.h"
#include "platform/startDetached.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpSocket>
#include <algorithm>

namespace {

// Waits until the connection is up, fails or the time is over. A refused or
// unreachable connection ends at once instead of at the time-out.
QCoro::Task<bool> connected(QTcpSocket* socket, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
    // Several state changes may come in one go; the wake-up resumes us once for them.
    Wakeup stateChanged;
    QObject::connect(socket, &QAbstractSocket::stateChanged, &stateChanged, &Wakeup::notify);
    while (socket->state() != QAbstractSocket::ConnectedState &&
           socket->state() != QAbstractSocket::UnconnectedState) {
        const auto remaining = std::max(std::chrono::milliseconds(deadline.remainingTime()),
                                        std::chrono::milliseconds(1));
        const bool changed = co_await stateChanged.wait(remaining);
        // A coarse timer may wake a little early: only a spent deadline ends the wait.
        if (!changed && deadline.hasExpired())
            break;
    }
    co_return socket->state() == QAbstractSocket::ConnectedState;
}

} // namespace

PresenceMonitor::PresenceMonitor(QObject* parent)
    : QObject(parent) {
    connect(&_timer, &QTimer::timeout, this, &PresenceMonitor::_tick);
}

void PresenceMonitor::start(std::function<QList<Peer>()> source) {
    _source = std::move(source);
    _timer.stop();
    _timer.start(interval);
    _tick();
}

void PresenceMonitor::_tick() {
    const QList<Peer> peers = _source();
    QSet<QString> watched;
    for (const Peer& peer : peers)
        watched.insert(peer.serviceName);

    _failures.removeIf([&](const auto& entry) { return !watched.contains(entry.key()); });
    const auto offlineBefore = offline.size();
    offline.removeIf([&](const QString& id) { return !watched.contains(id); });
    if (offline.size() != offlineBefore && onChange)
        onChange();

    for (const Peer& peer : peers) {
        if (!_inFlight.contains(peer.serviceName))
            startDetached(_probe(peer));
    }
}

QCoro::Task<> PresenceMonitor::_probe(Peer peer) {
    QPointer<PresenceMonitor> self(this);
    const QString id = peer.serviceName;
    _inFlight.insert(id);

    QTcpSocket socket;
    socket.connectToHost(peer.host, quint16(peer.port));
    const bool reached = co_await connected(&socket, probeTimeout);
    // Nothing is exchanged: close both directions at once, on every path.
    socket.abort();
    if (!self)
        co_return;

    _inFlight.remove(id);
    const bool wasOffline = offline.contains(id);
    if (reached) {
        _failures[id] = 0;
        offline.remove(id);
    } else {
        const int failures = _failures.value(id, 0) + 1;
        _failures[id] = failures;
        if (failures >= failThreshold)
            offline.insert(id);
    }
    if (offline.contains(id) != wasOffline && onChange)
        onChange();
}
