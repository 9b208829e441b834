// Discovery against the in-process DNS-SD service, where the tests choose what
// the network reports and in which order.
#include "discovery/Discovery.h"
#include "discovery/InProcessDnsSd.h"
#include "protocol/asciiName.h"
#include "raises.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Taken from Discovery itself, so the services published here match the type that browse() looks
// for.
const QString type = QString::fromLatin1(Discovery::serviceType);
// Keys of exactly 64 characters; the peerFromTxt rows with 63 and 65 characters show that any
// other length gives no key.
const QString keyA = QString(64, QLatin1Char('a'));
const QString keyB = QString(64, QLatin1Char('b'));

using Txt = QList<std::pair<QString, QString>>;

// No host is set here; resolvedAt adds one. The fixed port 4000 is what peerFromTxt expects back.
DnsSdService service(const QString& name, const Txt& txt = {}) {
    DnsSdService s;
    s.name = name;
    s.type = type;
    s.port = 4000;
    s.txt = txt;
    return s;
}

// A service as a resolution reports it.
DnsSdService resolvedAt(const QString& name, const QString& host, const Txt& txt = {}) {
    DnsSdService s = service(name, txt);
    s.host = host;
    return s;
}

// A service someone else registers on the simulated network.
std::shared_ptr<DnsSdRegistration> publish(const QString& name, const Txt& txt = {}) {
    // A registration by someone else on the shared simulated network; callers keep the returned
    // pointer for as long as the service should stay published.
    auto registration = InProcessDnsSd().createRegistration(service(name, txt));
    QCoro::waitFor(registration->start());
    return registration;
}

// One Discovery with everything it reports recorded.
struct Watcher {
    Watcher()
        : discovery(std::make_shared<InProcessDnsSd>()) {
        // Short retry waits keep the retry tests fast; resolveRetries computes its minimum time
        // from these 20 ms.
        discovery.retryUnit = 20ms;
        // emits counts every onPeers call, including calls whose list did not change, as
        // lostUnknownStillEmits relies on.
        discovery.onPeers = [this](QList<Peer> list) {
            peers = list;
            ++emits;
        };
        discovery.onName = [this](QString name) { names.append(name); };
    }

    QStringList shown() const {
        QStringList out;
        for (const Peer& p : peers)
            out.append(p.name);
        return out;
    }

    Discovery discovery;
    QList<Peer> peers;
    int emits = 0;
    QStringList names;
};

} // namespace

class TestDiscovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function so that each starts on a fresh simulated network.
    void init() { InProcessDnsSd::reset(); }

    // Rules these rows fix: v must be a plain integer that fits an int, or the version is 2
    // ("99999999999" overflows, so 2); n gives the name, falling back to the instance name when
    // missing or empty; k counts only from version 4 on and only at exactly 64 characters; TXT
    // keys match in any case.
    void peerFromTxt_data() {
        QTest::addColumn<Txt>("txt");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("key"); // empty for none
        const QString k63(63, QLatin1Char('c')), k65(65, QLatin1Char('c'));
        QTest::newRow("v5 with n and k")
            << Txt{{"v", "5"}, {"n", "Ünïcode name"}, {"k", keyA}} << "Ünïcode name" << 5 << keyA;
        QTest::newRow("v4 with k") << Txt{{"v", "4"}, {"k", keyA}} << "inst" << 4 << keyA;
        QTest::newRow("v3 ignores k") << Txt{{"v", "3"}, {"n", "x"}, {"k", keyA}} << "x" << 3 << "";
        QTest::newRow("k of 63") << Txt{{"v", "5"}, {"k", k63}} << "inst" << 5 << "";
        QTest::newRow("k of 65") << Txt{{"v", "5"}, {"k", k65}} << "inst" << 5 << "";
        QTest::newRow("no v") << Txt{{"n", "x"}, {"k", keyA}} << "x" << 2 << "";
        QTest::newRow("v not an integer") << Txt{{"v", "five"}} << "inst" << 2 << "";
        QTest::newRow("v with fraction") << Txt{{"v", "5.0"}} << "inst" << 2 << "";
        QTest::newRow("v with space") << Txt{{"v", " 5"}} << "inst" << 2 << "";
        QTest::newRow("v empty") << Txt{{"v", ""}} << "inst" << 2 << "";
        QTest::newRow("v too large") << Txt{{"v", "99999999999"}} << "inst" << 2 << "";
        QTest::newRow("empty n") << Txt{{"v", "5"}, {"n", ""}} << "inst" << 5 << "";
        QTest::newRow("no TXT") << Txt{} << "inst" << 2 << "";
        QTest::newRow("keys in upper case")
            << Txt{{"V", "5"}, {"N", "x"}, {"K", keyA}} << "x" << 5 << keyA;
    }

    void peerFromTxt() {
        QFETCH(Txt, txt);
        QFETCH(QString, name);
        QFETCH(int, version);
        QFETCH(QString, key);
        const Peer peer = Discovery::peerFrom(resolvedAt("inst", "10.0.0.7", txt));
        QCOMPARE(peer.name, name);
        QCOMPARE(peer.serviceName, QString("inst"));
        QCOMPARE(peer.host, QString("10.0.0.7"));
        QCOMPARE(peer.port, 4000);
        QCOMPARE(peer.version, version);
        // An empty key column stands for a peer without a key.
        QCOMPARE(peer.key, key.isEmpty() ? std::nullopt : std::optional(key));
    }

    void txtRecord() {
        // With a key the record is v=5, n, k in that order; without one it is v=3 and has no k
        // entry.
        QCOMPARE(Discovery::txtRecord("Desk", keyA), (Txt{{"v", "5"}, {"n", "Desk"}, {"k", keyA}}));
        QCOMPARE(Discovery::txtRecord("Desk", std::nullopt), (Txt{{"v", "3"}, {"n", "Desk"}}));
    }

    // A long name is cut from its end so that "n=" and the value fit one DNS
    // character-string, and never in the middle of a character.
    void txtRecordCutsLongNames_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("600 ASCII") << QString(600, QLatin1Char('x'));
        QTest::newRow("600 emoji") << QString::fromUtf8("😀").repeated(600);
        QTest::newRow("mixed widths") << QString::fromUtf8("aé€😀").repeated(150);
    }

    // Each case is far over the limit. For 600 ASCII characters, n keeps 253 of them: 2 + 253 =
    // 255 bytes. For emoji, 4 bytes each, 63 fit in 253 bytes, giving 254. The lower bound of 251
    // holds because one UTF-8 character is at most 4 bytes.
    void txtRecordCutsLongNames() {
        QFETCH(QString, name);
        const Txt txt = Discovery::txtRecord(name, keyA);
        const QString n = txt.at(1).second;
        const qsizetype entry = QByteArray("n=").size() + n.toUtf8().size();
        QVERIFY(entry <= 255);
        QVERIFY(entry > 255 - 4); // cut by no more than one character too many
        QVERIFY(name.startsWith(n));
        // A round trip through UTF-8 alters a string that ends in half a surrogate pair, so
        // equality shows no pair was split.
        QCOMPARE(QString::fromUtf8(n.toUtf8()), n); // no half surrogate pair
    }

    void advertisesAndFindsOthers() {
        Watcher mine, other;
        const QString longName = QString::fromUtf8("Büro ").repeated(120);
        // "Büro " repeated 120 times is 600 characters: the instance name becomes asciiName of it,
        // at most 60 characters, while the display name from TXT is a cut prefix of the full name.
        QCoro::waitFor(mine.discovery.advertise(longName, 4100, keyA));
        QTRY_COMPARE(mine.names, QStringList{asciiName(longName)});
        QVERIFY(mine.names.first().size() <= 60);
        QCOMPARE(mine.discovery.ownName(), mine.names.first());

        QCoro::waitFor(other.discovery.browse());
        QTRY_COMPARE(other.peers.size(), 1);
        const Peer peer = other.peers.first();
        QCOMPARE(peer.serviceName, mine.names.first());
        QVERIFY(longName.startsWith(peer.name));
        QCOMPARE(peer.port, 4100);
        QCOMPARE(peer.version, 5);
        QCOMPARE(peer.key, keyA);
        // Services resolved by the in-process DNS-SD service report the loopback address.
        QCOMPARE(peer.host, QString("127.0.0.1"));

        // Advertising again replaces the registration: one service, new name.
        QCoro::waitFor(mine.discovery.advertise("Desk", 4100, std::nullopt));
        QTRY_COMPARE(other.shown(), QStringList{"Desk"});
        QCOMPARE(other.peers.first().version, 3);
        QCOMPARE(other.peers.first().key, std::nullopt);

        // Stopping clears ownName() at once; the other watcher loses the service shortly after.
        QCoro::waitFor(mine.discovery.stopAdvertising());
        QCOMPARE(mine.discovery.ownName(), std::nullopt);
        QTRY_VERIFY(other.peers.isEmpty());
    }

    void hidesItselfByNameAndByKey() {
        Watcher mine;
        // With ownKey set, a service carrying this key is hidden even under another instance and
        // display name.
        mine.discovery.ownKey = keyA;
        QCoro::waitFor(mine.discovery.advertise("Me", 4100, keyA));
        QTRY_COMPARE(mine.names, QStringList{"Me"});
        // This device under another name (an older registration), and someone else.
        const auto alias = publish("Me (old)", {{"v", "5"}, {"n", "Me old"}, {"k", keyA}});
        const auto friendly = publish("Friend", {{"v", "5"}, {"k", keyB}});
        QCoro::waitFor(mine.discovery.browse());
        QTRY_COMPARE(mine.shown(), QStringList{"Friend"});
        // Waits a little longer to show that the hidden alias does not appear later.
        QTest::qWait(50);
        QCOMPARE(mine.shown(), QStringList{"Friend"});
    }

    // A remote peer whose display name is this device's instance name is kept in
    // the table but not shown while that name is this device's.
    void hidesNameTwinButKeepsIt() {
        Watcher mine;
        QCoro::waitFor(mine.discovery.advertise("Twin", 4100, std::nullopt));
        QTRY_COMPARE(mine.names, QStringList{"Twin"});
        const auto twin = publish("Elsewhere", {{"n", "Twin"}});
        const auto other = publish("Other");
        QCoro::waitFor(mine.discovery.browse());
        QTRY_COMPARE(mine.shown(), QStringList{"Other"});
        QCoro::waitFor(mine.discovery.stopAdvertising());
        // A lost event for an unknown service still makes Discovery report its list, so the table
        // is shown again now that "Twin" is no longer this device's name; "Other" sorts before
        // "Twin".
        InProcessDnsSd::deliver(DnsSdEvent::lost, service("never seen"));
        QCOMPARE(mine.shown(), (QStringList{"Other", "Twin"}));
    }

    // Both ask for "Same"; the first keeps it and the second is given a different instance name.
    void collisionGivesEachItsOwnName() {
        Watcher first, second, observer;
        QCoro::waitFor(first.discovery.advertise("Same", 4100, keyA));
        QCoro::waitFor(second.discovery.advertise("Same", 4200, keyB));
        QTRY_COMPARE(first.names.size(), 1);
        QTRY_COMPARE(second.names.size(), 1);
        QCOMPARE(first.names.first(), QString("Same"));
        QVERIFY(second.names.first() != QString("Same"));
        QCoro::waitFor(observer.discovery.browse());
        QTRY_COMPARE(observer.peers.size(), 2);
        // Same display name twice, listed next to each other.
        QCOMPARE(observer.shown(), (QStringList{"Same", "Same"}));
        QCOMPARE(QSet<QString>({observer.peers[0].serviceName, observer.peers[1].serviceName}),
                 QSet<QString>({first.names.first(), second.names.first()}));
        // The renamed one sees the first; the first hides the second, whose
        // display name is its own instance name.
        QCoro::waitFor(second.discovery.browse());
        QTRY_COMPARE(second.peers.size(), 1);
        QCOMPARE(second.peers.first().port, 4100);
        QCoro::waitFor(first.discovery.browse());
        // The first watcher reports exactly once, and with an empty list.
        QTRY_COMPARE(first.emits, 1);
        QVERIFY(first.peers.isEmpty());
    }

    // Published out of order and with mixed case; the list is sorted by display name ignoring
    // case.
    void sortsCaseInsensitively() {
        Watcher w;
        QCoro::waitFor(w.discovery.browse());
        const auto carol = publish("c", {{"n", "carol"}});
        QTRY_COMPARE(w.peers.size(), 1);
        const auto bob = publish("b", {{"n", "Bob"}});
        QTRY_COMPARE(w.peers.size(), 2);
        const auto alice = publish("a", {{"n", "alice"}});
        QTRY_COMPARE(w.shown(), (QStringList{"alice", "Bob", "carol"}));
    }

    void updatedReplacesInPlace() {
        // With automatic handling off, the simulated network reports only what deliver() sends, so
        // each event below is exactly one input.
        InProcessDnsSd::setAutomatic(false);
        Watcher w;
        QCoro::waitFor(w.discovery.browse());
        DnsSdService a = resolvedAt("a", "10.0.0.1", {{"n", "Anna"}});
        InProcessDnsSd::deliver(DnsSdEvent::resolved, a);
        InProcessDnsSd::deliver(DnsSdEvent::resolved, resolvedAt("z", "10.0.0.2", {{"n", "Zed"}}));
        a.port = 5000;
        a.txt = {{"n", "Zora"}};
        InProcessDnsSd::deliver(DnsSdEvent::updated, a);
        // "Zora" replaces "Anna" under instance "a" and now sorts after "Zed"; three emits are the
        // two resolved events plus the update.
        QCOMPARE(w.shown(), (QStringList{"Zed", "Zora"}));
        QCOMPARE(w.peers.at(1).port, 5000);
        QCOMPARE(w.emits, 3);
    }

    void ignoresResolvedWithoutHost() {
        InProcessDnsSd::setAutomatic(false);
        Watcher w;
        QCoro::waitFor(w.discovery.browse());
        // service() sets no host, so this resolved event is dropped without any report.
        InProcessDnsSd::deliver(DnsSdEvent::resolved, service("nohost", {{"n", "x"}}));
        QCOMPARE(w.emits, 0);
        // Also through a real resolution that reports no host.
        InProcessDnsSd::setAutomatic(true);
        // Makes the resolution of "silent" report an empty host, which must be dropped in the same
        // way.
        InProcessDnsSd::setResolvedHost("silent", "");
        const auto silent = publish("silent");
        QTRY_COMPARE(InProcessDnsSd::resolveCount("silent"), 1);
        // A short wait so a late report would still be counted.
        QTest::qWait(30);
        QCOMPARE(w.emits, 0);
    }

    void lostUnknownStillEmits() {
        InProcessDnsSd::setAutomatic(false);
        Watcher w;
        QCoro::waitFor(w.discovery.browse());
        InProcessDnsSd::deliver(DnsSdEvent::resolved, resolvedAt("a", "10.0.0.1"));
        // "nobody" was never listed, yet the lost event still produces a report with the unchanged
        // list.
        InProcessDnsSd::deliver(DnsSdEvent::lost, service("nobody"));
        QCOMPARE(w.emits, 2);
        QCOMPARE(w.shown(), QStringList{"a"});
        InProcessDnsSd::deliver(DnsSdEvent::lost, service("a"));
        QCOMPARE(w.emits, 3);
        QVERIFY(w.peers.isEmpty());
    }

    // Peers found by an earlier browse stay until a lost event names them.
    void rebrowseKeepsPeers() {
        InProcessDnsSd::setAutomatic(false);
        Watcher w;
        QCoro::waitFor(w.discovery.browse());
        InProcessDnsSd::deliver(DnsSdEvent::resolved, resolvedAt("a", "10.0.0.1"));
        // A second browse does not clear the peers found by the first one.
        QCoro::waitFor(w.discovery.browse());
        InProcessDnsSd::deliver(DnsSdEvent::lost, service("other"));
        QCOMPARE(w.shown(), QStringList{"a"});
        InProcessDnsSd::deliver(DnsSdEvent::lost, service("a"));
        QVERIFY(w.peers.isEmpty());
    }

    // Attempts are failures + 1, capped at four: ten failures still stop after four attempts and
    // the service is never listed.
    void resolveRetries_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("listed");
        QTest::newRow("first succeeds") << 0 << 1 << true;
        QTest::newRow("third succeeds") << 2 << 3 << true;
        QTest::newRow("last succeeds") << 3 << 4 << true;
        QTest::newRow("gives up after four") << 10 << 4 << false;
    }

    void resolveRetries() {
        QFETCH(int, failures);
        QFETCH(int, attempts);
        QFETCH(bool, listed);
        Watcher w;
        InProcessDnsSd::failResolves("flaky", failures);
        const auto flaky = publish("flaky");
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(w.discovery.browse());
        QTRY_COMPARE(InProcessDnsSd::resolveCount("flaky"), attempts);
        // Waits of 1, 2, 3 units (20 ms each) between the attempts.
        QVERIFY(clock.elapsed() >= 20 * (attempts - 1) * attempts / 2);
        // Waits longer than another retry would take, to show that no fifth attempt follows.
        QTest::qWait(200);
        QCOMPARE(InProcessDnsSd::resolveCount("flaky"), attempts);
        QCOMPARE(w.peers.size(), listed ? 1 : 0);
    }

    // Retries belong to the browse operation that found the service.
    void retriesDieWithTheirBrowse() {
        const auto flaky = publish("flaky");
        InProcessDnsSd::setAutomatic(false);
        InProcessDnsSd::failResolves("flaky", 10);
        Watcher w;
        // With 100 ms units the waits are 100, 200 and 300 ms, 600 ms in all, which the 700 ms
        // wait below exceeds, so any retry left over from the first browse would have run.
        w.discovery.retryUnit = 100ms;
        QCoro::waitFor(w.discovery.browse());
        InProcessDnsSd::deliver(DnsSdEvent::found, service("flaky"));
        QTRY_COMPARE(InProcessDnsSd::resolveCount("flaky"), 1);
        // Starting a new browse ends the first one, and with it the pending retries for "flaky".
        QCoro::waitFor(w.discovery.browse());
        QTest::qWait(700);
        QCOMPARE(InProcessDnsSd::resolveCount("flaky"), 1);
    }

    // Both operations raise while the service is unavailable; once it is available again, the same
    // Discovery browses without raising.
    void unavailableServiceRaises() {
        InProcessDnsSd::setAvailable(false);
        Watcher w;
        QVERIFY(raises<DnsSdUnavailable>(w.discovery.browse()));
        QVERIFY(raises<DnsSdUnavailable>(w.discovery.advertise("x", 1, std::nullopt)));
        InProcessDnsSd::setAvailable(true);
        QCoro::waitFor(w.discovery.browse());
    }
};

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
