// Presence probes over real loopback sockets, with shortened periods where the
// length does not change what is tested.
#include "discovery/PresenceMonitor.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

Peer peerAt(const QString& name, quint16 port) {
    Peer p;
    p.name = name;
    p.serviceName = name;
    p.host = QStringLiteral("127.0.0.1");
    p.port = port;
    return p;
}

// A loopback port nothing listens on: connections are refused at once.
quint16 refusingPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// A loopback port whose accept queue is full: new connections are never answered.
class SilentPort {
public:
    SilentPort() {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(_fd, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(_fd, 0);
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Fill the queue: the first connection is queued, the next ones hang.
        for (int i = 0; i < 2; ++i) {
            auto filler = std::make_unique<QTcpSocket>();
            filler->connectToHost(QHostAddress::LocalHost, port);
            _fillers.push_back(std::move(filler));
        }
        QTest::qWait(100);
    }
    ~SilentPort() { ::close(_fd); }

    quint16 port = 0;

private:
    int _fd = -1;
    std::vector<std::unique_ptr<QTcpSocket>> _fillers;
};

struct Monitor {
    Monitor() {
        monitor.interval = 200ms;
        monitor.probeTimeout = 600ms;
        monitor.onChange = [this] { ++changes; };
    }
    void watch(QList<Peer> peers) {
        watched = std::move(peers);
        monitor.start([this] {
            ++ticks;
            return watched;
        });
    }

    PresenceMonitor monitor;
    QList<Peer> watched;
    int changes = 0;
    int ticks = 0;
};

} // namespace

class TestPresence : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nothingWatchedNothingChanges() {
        Monitor m;
        m.monitor.interval = 20ms;
        m.watch({});
        QTest::qWait(150);
        QVERIFY(m.ticks >= 3);
        QCOMPARE(m.changes, 0);
        QVERIFY(m.monitor.offline.isEmpty());
    }

    void refusedIsOfflineAfterSecondProbe() {
        Monitor m;
        m.monitor.interval = 1000ms;
        const quint16 port = refusingPort();
        QElapsedTimer clock;
        clock.start();
        m.watch({peerAt("gone", port)});
        // The first probe is refused at once, yet one failure is not enough.
        QTest::qWait(400);
        QVERIFY(m.monitor.offline.isEmpty());
        QCOMPARE(m.changes, 0);
        QTRY_COMPARE_WITH_TIMEOUT(m.monitor.offline, QSet<QString>{"gone"}, 3000);
        QVERIFY(clock.elapsed() >= 900); // coarse timers may fire 5% early
        QCOMPARE(m.changes, 1);

        // It answers again: one successful probe brings it back, with one change.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
        QTRY_VERIFY(m.monitor.offline.isEmpty());
        QCOMPARE(m.changes, 2);
        QTest::qWait(1200);
        QCOMPARE(m.changes, 2);
    }

    void reachablePeerStaysOnline() {
        Monitor m;
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int accepted = 0;
        connect(&server, &QTcpServer::newConnection, [&] {
            while (auto* socket = server.nextPendingConnection()) {
                ++accepted;
                socket->deleteLater();
            }
        });
        m.watch({peerAt("up", server.serverPort())});
        QTRY_VERIFY(accepted >= 3);
        QVERIFY(m.monitor.offline.isEmpty());
        QCOMPARE(m.changes, 0);
    }

    void unwatchedPeerLeavesOffline() {
        Monitor m;
        const quint16 port = refusingPort();
        m.watch({peerAt("gone", port), peerAt("also gone", port)});
        QTRY_COMPARE(m.monitor.offline.size(), 2);
        const int changes = m.changes;
        m.watched = {peerAt("also gone", port)};
        QTRY_COMPARE(m.monitor.offline, QSet<QString>{"also gone"});
        QCOMPARE(m.changes, changes + 1);
    }

    // A connection that is never answered ends at the time-out, and ticks in
    // the meantime do not start a second probe of the same peer.
    void silentPeerTimesOutWithoutOverlap() {
        SilentPort silent;
        Monitor m;
        QElapsedTimer clock;
        clock.start();
        m.watch({peerAt("silent", silent.port)});
        QTRY_COMPARE_WITH_TIMEOUT(m.monitor.offline.size(), 1, 5000);
        // Overlapping probes would fail at 600 and 800 ms; one at a time, the
        // second starts at the first tick from 600 ms on and fails 600 ms later.
        QVERIFY2(clock.elapsed() >= 1150, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(m.ticks >= 6);
    }

    void defaultTimeoutIsThreeSeconds() {
        SilentPort silent;
        PresenceMonitor monitor;
        monitor.failThreshold = 1;
        QElapsedTimer clock;
        clock.start();
        monitor.start([&] { return QList<Peer>{peerAt("silent", silent.port)}; });
        QTRY_COMPARE_WITH_TIMEOUT(monitor.offline.size(), 1, 6000);
        QVERIFY(clock.elapsed() >= 3000);
        QVERIFY(clock.elapsed() < 4500);
    }

    void secondStartKeepsOneTimer() {
        Monitor m;
        m.monitor.interval = 100ms;
        m.watch({});
        QCOMPARE(m.ticks, 1); // a tick at once
        m.watch({});
        QCOMPARE(m.ticks, 2);
        QVERIFY(m.monitor.isRunning());
        QTest::qWait(1050);
        // One timer of 100 ms gives about ten ticks, two would give twenty.
        QVERIFY2(m.ticks >= 5 && m.ticks <= 14, qPrintable(QString::number(m.ticks)));
    }
};

QTEST_GUILESS_MAIN(TestPresence)
#include "tst_presence.moc"
