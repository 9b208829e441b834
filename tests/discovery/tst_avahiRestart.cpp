// The Avahi daemon stopped and started again under a running browse and a
// running registration: clear errors meanwhile, never a hang, then everything
// back by itself. Stops only the daemon of the namespace netns-run made.
#include "avahiTools.h"
#include "discovery/AvahiDnsSd.h"
#include "discovery/Discovery.h"
#include "raises.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <csignal>

namespace {

bool daemonAnswers() {
    QProcess check;
    QSignalSpy finished(&check, &QProcess::finished);
    check.start(QStringLiteral("avahi-daemon"), {QStringLiteral("--check")});
    return finished.wait(5000) && check.exitStatus() == QProcess::NormalExit &&
           check.exitCode() == 0;
}

bool peersContain(const QList<Peer>& peers, const QString& serviceName) {
    return std::any_of(peers.begin(), peers.end(),
                       [&](const Peer& p) { return p.serviceName == serviceName; });
}

} // namespace

class TestAvahiRestart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (!insideTestNamespace())
            QSKIP("stops and starts an Avahi daemon: only inside scripts/netns-run");
        QVERIFY(daemonAnswers());
    }

    void browseAndRegistrationSurviveARestart() {
        const auto dnsSd = std::make_shared<AvahiDnsSd>();
        Discovery discovery(dnsSd);
        QList<Peer> peers;
        QStringList names;
        discovery.onPeers = [&](QList<Peer> list) { peers = list; };
        discovery.onName = [&](QString name) { names.append(name); };
        QCoro::waitFor(discovery.advertise("Survivor", 4800, std::nullopt));
        QTRY_COMPARE_WITH_TIMEOUT(names, QStringList{"Survivor"}, 10000);

        // -f: the tool itself waits for the daemon and publishes again.
        AvahiPublish steady("Steady", 4801, {"v=3", "n=Steady"}, true);
        QVERIFY(steady.established());
        QCoro::waitFor(discovery.browse());
        QTRY_VERIFY_WITH_TIMEOUT(peersContain(peers, "Steady"), 10000);

        // Stop the daemon of this namespace.
        QFile pidFile("/run/avahi-daemon/pid");
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t daemon = pid_t(pidFile.readAll().trimmed().toInt());
        QVERIFY(daemon > 1);
        QCOMPARE(::kill(daemon, SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!dnsSd->isAvailable(), 10000);
        // What it listed is no longer known.
        QTRY_VERIFY_WITH_TIMEOUT(peers.isEmpty(), 5000);

        // Meanwhile every new operation fails at once with a clear error.
        Discovery other(std::make_shared<AvahiDnsSd>());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(raises<DnsSdUnavailable>(other.browse()));
        QVERIFY(raises<DnsSdUnavailable>(other.advertise("Other", 4802, std::nullopt)));
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(QString(DnsSdUnavailable().what()), QString("the DNS-SD service is unavailable"));
        QProcess cli;
        cli.setProcessChannelMode(QProcess::SeparateChannels);
        QSignalSpy cliDone(&cli, &QProcess::finished);
        cli.start(qEnvironmentVariable("MARSHLIGHT_CLI"), {"peers", "--wait", "0"});
        QVERIFY(cliDone.wait(5000));
        QCOMPARE(cli.exitCode(), 1);
        QVERIFY(cli.readAllStandardError().contains("the DNS-SD service is unavailable"));
        QVERIFY(cli.readAllStandardOutput().isEmpty());

        // Start it again: browsing and the registration come back by themselves.
        const QByteArray started = runTool(
            "avahi-daemon", {"--daemonize", "--no-drop-root", "--no-chroot", "--no-rlimits"});
        QTRY_VERIFY_WITH_TIMEOUT(daemonAnswers(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(dnsSd->isAvailable(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(peersContain(peers, "Steady"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(names, (QStringList{"Survivor", "Survivor"}), 15000);
        AvahiBrowse avahi;
        QTRY_VERIFY_WITH_TIMEOUT(avahi.resolved("Survivor").has_value(), 10000);
        QVERIFY2(!started.contains("fail"), started.constData());
    }
};

QTEST_GUILESS_MAIN(TestAvahiRestart)
#include "tst_avahiRestart.moc"
