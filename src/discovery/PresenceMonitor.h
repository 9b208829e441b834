#pragma once

#include "discovery/Peer.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

// Probes the watched peers' transfer ports every few seconds and keeps the set
// of those that failed repeatedly, by serviceName.
class PresenceMonitor : public QObject {
    Q_OBJECT
public:
    explicit PresenceMonitor(QObject* parent = nullptr);

    // Installs the peers to watch, restarts the periodic timer and ticks at once.
    void start(std::function<QList<Peer>()> source);

    QSet<QString> offline;
    std::function<void()> onChange;
    std::chrono::milliseconds interval{5000};
    std::chrono::milliseconds probeTimeout{3000};
    int failThreshold = 2;

    // Whether a periodic timer runs (there is only ever one).
    bool isRunning() const { return _timer.isActive(); }
    // Whether probes of the last ticks are still waiting for an answer.
    bool isProbing() const { return !_inFlight.isEmpty(); }

private:
    void _tick();
    QCoro::Task<> _probe(Peer peer);

    std::function<QList<Peer>()> _source = [] { return QList<Peer>(); };
    QHash<QString, int> _failures;
    QSet<QString> _inFlight;
    QTimer _timer;
};
