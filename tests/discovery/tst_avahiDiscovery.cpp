// Discovery through the namespace's own Avahi daemon, checked against Avahi's
// command-line tools: what we advertise, and what others publish.
#include "avahiTools.h"
#include "discovery/AvahiDnsSd.h"
#include "discovery/Discovery.h"
#include "discovery/QtAvahiPoll.h"
#include "protocol/asciiName.h"
#include "raises.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QTest>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <memory>

namespace {

// Two distinct 64-character keys, each made by repeating a 16-character string four times.
const QString keyA = QStringLiteral("0123456789abcdef").repeated(4);
const QString keyB = QStringLiteral("fedcba9876543210").repeated(4);

// A Discovery on its own AvahiDnsSd that keeps the latest peer list and every name reported for
// its own service.
struct Watcher {
    Watcher()
        : discovery(std::make_shared<AvahiDnsSd>()) {
        // Each call delivers the whole current list, so peers is replaced rather than appended.
        discovery.onPeers = [this](QList<Peer> list) { peers = list; };
        discovery.onName = [this](QString name) { names.append(name); };
    }
    // Keyed by instance name, since display names can repeat, as in the collision test.
    QHash<QString, Peer> byService() const {
        QHash<QString, Peer> out;
        for (const Peer& p : peers)
            out.insert(p.serviceName, p);
        return out;
    }
    Discovery discovery;
    QList<Peer> peers;
    QStringList names;
};

} // namespace

class TestAvahiDiscovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (!insideTestNamespace())
            QSKIP("needs the isolated namespace of scripts/netns-run");
    }

    void advertisementSeenByAvahiBrowse() {
        AvahiBrowse avahi;
        Watcher me;
        const QString deviceName = QString::fromUtf8("Zoë’s  Desk\t😀");
        QCoro::waitFor(me.discovery.advertise(deviceName, 4567, keyA));
        // Spaces replace ë, ’ and the emoji; the double space and the tab collapse, and the
        // trailing space is trimmed.
        QTRY_COMPARE_WITH_TIMEOUT(me.names, QStringList{"Zo s Desk"}, 10000);
        std::optional<BrowsedService> seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen = avahi.resolved("Zo s Desk")).has_value(), 10000);
        QCOMPARE(seen->port, 4567);
        QCOMPARE(seen->address, QString("127.0.0.1"));
        // The TXT record holds v=5, the unreduced name in n and the key in k. A set is compared
        // because order is not checked.
        QCOMPARE(QSet<QString>(seen->txt.begin(), seen->txt.end()),
                 QSet<QString>({"v=5", "n=" + deviceName, "k=" + keyA}));

        // Re-advertising without a key replaces the service.
        QCoro::waitFor(me.discovery.advertise("Plain", 4568, std::nullopt));
        QTRY_COMPARE_WITH_TIMEOUT(me.names.last(), QString("Plain"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!avahi.listed("Zo s Desk") && avahi.listed("Plain"), 10000);
        seen = avahi.resolved("Plain");
        // Without a key the version drops to 3 and there is no k entry.
        QCOMPARE(QSet<QString>(seen->txt.begin(), seen->txt.end()),
                 QSet<QString>({"v=3", "n=Plain"}));

        QCoro::waitFor(me.discovery.stopAdvertising());
        QTRY_VERIFY_WITH_TIMEOUT(!avahi.listed("Plain"), 10000);
    }

    void longNameIsCutToFit() {
        AvahiBrowse avahi;
        Watcher me;
        const QString deviceName = QString::fromUtf8("Wohnzimmer-Rechner ü ").repeated(30);
        // "Wohnzimmer-Rechner ü " is 21 characters, repeated 30 times.
        QCOMPARE(deviceName.size(), 630);
        QCoro::waitFor(me.discovery.advertise(deviceName, 4570, keyA));
        QTRY_COMPARE_WITH_TIMEOUT(me.names.size(), 1, 10000);
        const QString instance = me.names.first();
        QCOMPARE(instance, asciiName(deviceName));
        QVERIFY(instance.size() <= 60);
        std::optional<BrowsedService> seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen = avahi.resolved(instance)).has_value(), 10000);
        QString n;
        for (const QString& entry : seen->txt) {
            if (entry.startsWith("n="))
                n = entry;
        }
        // A TXT string holds at most 255 bytes.
        QVERIFY(n.toUtf8().size() <= 255);
        // 254 is also accepted: ü takes two UTF-8 bytes and may not fit in the last byte.
        QVERIFY(n.toUtf8().size() >= 254);
        QVERIFY(deviceName.startsWith(n.mid(2)));
    }

    void publishedServicesBecomePeers() {
        const QString k63 = keyA.left(63), k65 = keyA + "0";
        // "n=" plus 253 characters is exactly 255 bytes, the most that fits.
        const QString longN = QString(253, QLatin1Char('L'));
        struct Case {
            QString instance;
            QStringList txt;
            QString name;
            int version;
            std::optional<QString> key;
        };
        // Per the rows, a missing or non-numeric v reads as version 2 and an empty n falls back to
        // the instance name. A key is kept only with version above 3 and exactly 64 characters.
        const QList<Case> cases = {
            {"full", {"v=5", "n=Full ünï", "k=" + keyA}, "Full ünï", 5, keyA},
            {"v3 with k", {"v=3", "n=Old", "k=" + keyA}, "Old", 3, std::nullopt},
            {"k63", {"v=5", "n=K63", "k=" + k63}, "K63", 5, std::nullopt},
            {"k65", {"v=5", "n=K65", "k=" + k65}, "K65", 5, std::nullopt},
            {"no v", {"n=NoV", "k=" + keyA}, "NoV", 2, std::nullopt},
            {"bad v", {"v=five", "n=BadV"}, "BadV", 2, std::nullopt},
            {"empty n", {"v=5", "n="}, "empty n", 5, std::nullopt},
            {"long n", {"v=4", "n=" + longN, "k=" + keyB}, longN, 4, keyB},
        };
        // Each service stays published while its object is in the vector; ports run from 5001
        // through ++port.
        std::vector<std::unique_ptr<AvahiPublish>> published;
        int port = 5000;
        for (const Case& c : cases)
            published.push_back(std::make_unique<AvahiPublish>(c.instance, ++port, c.txt));
        for (const auto& p : published)
            QVERIFY(p->established());

        Watcher w;
        QCoro::waitFor(w.discovery.browse());
        QTRY_COMPARE_WITH_TIMEOUT(w.peers.size(), cases.size(), 15000);
        const auto peers = w.byService();
        // Reset so the checks recompute the same ports in the same order.
        port = 5000;
        for (const Case& c : cases) {
            QVERIFY2(peers.contains(c.instance), qPrintable(c.instance));
            const Peer& peer = peers[c.instance];
            QCOMPARE(peer.name, c.name);
            QCOMPARE(peer.version, c.version);
            QCOMPARE(peer.key, c.key);
            QCOMPARE(peer.port, ++port);
            QCOMPARE(peer.host, QString("127.0.0.1"));
        }
        // Sorted by display name, ignoring case.
        for (qsizetype i = 1; i < w.peers.size(); ++i)
            QVERIFY(w.peers[i - 1].name.toLower() <= w.peers[i].name.toLower());

        // A service that goes away is removed.
        published.front()->stop();
        // Stopping the first publisher withdraws "full".
        QTRY_COMPARE_WITH_TIMEOUT(w.peers.size(), cases.size() - 1, 10000);
        QVERIFY(!w.byService().contains("full"));
    }

    // A TXT record changed in place (no new registration) reaches the table as
    // an update of the same peer.
    void txtChangeUpdatesPeer() {
        QtAvahiPoll poll;
        int error = 0;
        AvahiClient* client =
            avahi_client_new(poll.api(), AvahiClientFlags(0), nullptr, nullptr, &error);
        QVERIFY2(client, avahi_strerror(error));
        AvahiEntryGroup* group = avahi_entry_group_new(client, nullptr, nullptr);
        QVERIFY(group);
        QCOMPARE(avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                               AvahiPublishFlags(0), "changing", "_marshlight._tcp",
                                               nullptr, nullptr, 5200, "v=5", "n=Before", nullptr),
                 0);
        QCOMPARE(avahi_entry_group_commit(group), 0);

        Watcher w;
        int emits = 0;
        // Replaces the Watcher's handler so emissions can be counted.
        w.discovery.onPeers = [&](QList<Peer> list) {
            w.peers = list;
            ++emits;
        };
        QCoro::waitFor(w.discovery.browse());
        QTRY_COMPARE_WITH_TIMEOUT(w.peers.size(), 1, 10000);
        QCOMPARE(w.peers.first().name, QString("Before"));
        QTRY_COMPARE_WITH_TIMEOUT(avahi_entry_group_get_state(group), AVAHI_ENTRY_GROUP_ESTABLISHED,
                                  10000);
        QCOMPARE(avahi_entry_group_update_service_txt(
                     group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), "changing",
                     "_marshlight._tcp", nullptr, "v=5", "n=After", nullptr),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(w.peers.first().name, QString("After"), 10000);
        QCOMPARE(w.peers.size(), 1);
        // Freeing the client takes its group and service with it, so the peer disappears.
        avahi_client_free(client);
        QTRY_VERIFY_WITH_TIMEOUT(w.peers.isEmpty(), 10000);
        // At least three emissions: the first list, the TXT update and the removal.
        QVERIFY(emits >= 3);
    }

    // Resolving an instance nobody publishes ends with an error, not a hang.
    void resolvingAGhostFails() {
        AvahiDnsSd dnsSd;
        const auto browser = dnsSd.createBrowser("_marshlight._tcp");
        QCoro::waitFor(browser->start());
        DnsSdService ghost;
        ghost.name = "ghost";
        ghost.type = "_marshlight._tcp";
        QElapsedTimer clock;
        clock.start();
        // raises() catches the DnsSdError inside, since QCoro::waitFor would not return on it.
        QVERIFY(raises<DnsSdError>(browser->resolve(ghost)));
        QVERIFY(clock.elapsed() < 15000);
    }

    void ownServiceHiddenByNameAndKey() {
        Watcher me;
        // With ownKey set, any service carrying this key is hidden, whatever its name.
        me.discovery.ownKey = keyA;
        QCoro::waitFor(me.discovery.advertise("Myself", 4600, keyA));
        QTRY_COMPARE_WITH_TIMEOUT(me.names, QStringList{"Myself"}, 10000);
        // Same key as this device, but a different instance and display name.
        AvahiPublish alias("Myself (old)", 4601, {"v=5", "n=Old me", "k=" + keyA});
        AvahiPublish friendly("Friend", 4602, {"v=5", "n=Friend", "k=" + keyB});
        QVERIFY(alias.established());
        QVERIFY(friendly.established());
        QCoro::waitFor(me.discovery.browse());
        QTRY_COMPARE_WITH_TIMEOUT(me.peers.size(), 1, 10000);
        QCOMPARE(me.peers.first().serviceName, QString("Friend"));
        // A short wait shows the alias does not turn up later.
        QTest::qWait(500);
        QCOMPARE(me.peers.size(), 1);
    }

    // Two devices with one name: the second is renamed, and each reports the
    // name it is visible under.
    void collisionRenamesAndReports() {
        AvahiBrowse avahi;
        Watcher first, second, observer;
        QCoro::waitFor(first.discovery.advertise("Twin", 4700, keyA));
        QTRY_COMPARE_WITH_TIMEOUT(first.names, QStringList{"Twin"}, 10000);
        QCoro::waitFor(second.discovery.advertise("Twin", 4701, keyB));
        QTRY_COMPARE_WITH_TIMEOUT(second.names.size(), 1, 10000);
        const QString renamed = second.names.first();
        QVERIFY(renamed != QString("Twin"));
        QVERIFY(renamed.startsWith("Twin"));
        // ownName() agrees with the last name reported.
        QCOMPARE(second.discovery.ownName(), renamed);

        QTRY_VERIFY_WITH_TIMEOUT(avahi.listed("Twin") && avahi.listed(renamed), 10000);
        QCoro::waitFor(observer.discovery.browse());
        QTRY_COMPARE_WITH_TIMEOUT(observer.peers.size(), 2, 10000);
        const auto peers = observer.byService();
        QCOMPARE(peers["Twin"].port, 4700);
        QCOMPARE(peers[renamed].port, 4701);
        // The instance was renamed, but the display name from TXT is still "Twin".
        QCOMPARE(peers[renamed].name, QString("Twin"));
        QCOMPARE(peers[renamed].key, keyB);
    }

    void cliListsPeers() {
        AvahiPublish bob("bob-pc", 5101, {"v=5", "n=Bob", "k=" + keyB});
        AvahiPublish alice("alice-pc", 5102, {"v=3", "n=alice"});
        QVERIFY(bob.established());
        QVERIFY(alice.established());
        const QByteArray out =
            runTool(qEnvironmentVariable("MARSHLIGHT_CLI"), {"peers", "--wait", "2"});
        const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
        // Fields are display name, instance, host, port, version and key, or "-" without one.
        // "alice" sorts before "Bob" because case is ignored.
        QCOMPARE(lines, (QStringList{"alice\talice-pc\t127.0.0.1\t5102\t3\t-",
                                     "Bob\tbob-pc\t127.0.0.1\t5101\t5\t" + keyB}));

        // Following: a device that appears later is printed as soon as it is seen.
        QProcess follow;
        follow.start(qEnvironmentVariable("MARSHLIGHT_CLI"), {"peers", "--follow", "--wait", "8"});
        // A first line means the initial listing is out before the late service is published.
        QTRY_VERIFY_WITH_TIMEOUT(follow.canReadLine(), 5000);
        AvahiPublish late("late-pc", 5103, {"v=3", "n=Late"});
        QByteArray followed;
        QTRY_VERIFY_WITH_TIMEOUT(
            (followed += follow.readAllStandardOutput()).contains("Late\tlate-pc"), 5000);
        QCOMPARE(follow.state(), QProcess::Running);
        follow.terminate();
        QVERIFY(QSignalSpy(&follow, &QProcess::finished).wait(5000));
        // SIGTERM before the wait runs out still ends with code 0.
        QCOMPARE(follow.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAvahiDiscovery)
#include "tst_avahiDiscovery.moc"
