// What a receiver holds for peers that send little or nothing: a few
// unfinished headers per device and in all, each for a few seconds; a
// transfer whose data stops; a reception cancelled by its user.
#include "transferFixture.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTemporaryDir>

namespace {

QString text(const char* key) {
    return L::t(QString::fromLatin1(key));
}

TransferTimings shortLimits() {
    TransferTimings timings = quickTimings();
    timings.handshake = 2s;
    timings.header = 2s;
    timings.stall = 1s;
    return timings;
}

// A connection from address that sends the start of a header of maxLength
// bytes and then nothing more.
std::unique_ptr<RawPeer> unfinishedHeader(quint16 port, bool tls, const QString& address) {
    auto peer = std::make_unique<RawPeer>(port, tls, QHostAddress(address));
    if (peer->connected())
        peer->send(QByteArray("MRSH\x00\x10\x00\x00", 8) + QByteArray(1000, '{'));
    return peer;
}

int openCount(const std::vector<std::unique_ptr<RawPeer>>& peers) {
    return int(std::count_if(peers.begin(), peers.end(),
                             [](const auto& peer) { return peer->connected(); }));
}

} // namespace

class TestReceiverLimits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { L::setCurrent(QStringLiteral("en")); }

    // Connections whose header does not come are kept only a few at a time,
    // per device and in all, and each only for a while; their places then
    // go to the next ones.
    void unfinishedHeadersAreBounded_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("TLS") << true;
    }
    void unfinishedHeadersAreBounded() {
        QFETCH(bool, tls);
        QTemporaryDir home;
        QTemporaryDir saveDir;
        const auto identity = tls ? newIdentity(home.path()) : nullptr;
        Receiver receiver(saveDir.path(), identity, shortLimits());

        // One device: four are kept, the fifth is closed at once.
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < 5; ++i)
            peers.push_back(unfinishedHeader(receiver.port, tls, "127.0.0.2"));
        QTRY_COMPARE_WITH_TIMEOUT(openCount(peers), 4, 900);
        // Many devices: sixteen in all.
        for (int i = 0; i < 13; ++i)
            peers.push_back(
                unfinishedHeader(receiver.port, tls, QStringLiteral("127.0.1.%1").arg(i)));
        QTRY_COMPARE_WITH_TIMEOUT(openCount(peers), 16, 900);
        // Their time runs out; each ends as a failure of its own.
        QTRY_COMPARE_WITH_TIMEOUT(openCount(peers), 0, 4000);
        QTRY_COMPARE(receiver.done.size(), 16);
        for (const Receiver::Done& done : std::as_const(receiver.done))
            QCOMPARE(done.error, std::optional(QStringLiteral("header timed out")));
        // The places are free again.
        auto later = unfinishedHeader(receiver.port, tls, "127.0.0.2");
        QTest::qWait(300);
        QVERIFY(later->connected());
        QVERIFY(treeOf(saveDir.path()).isEmpty());
    }

    // A TLS handshake that never ends holds its place only for the
    // handshake's time, and never shows up as a transfer.
    void endlessHandshakesAreBounded() {
        QTemporaryDir home;
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path(), newIdentity(home.path()), shortLimits());
        std::vector<std::unique_ptr<RawPeer>> silent;
        for (int i = 0; i < 4; ++i)
            silent.push_back(
                std::make_unique<RawPeer>(receiver.port, false, QHostAddress("127.0.0.3")));
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(openCount(silent), 0, 4000);
        QVERIFY(clock.elapsed() >= 1500);
        // The places are free again.
        auto later = unfinishedHeader(receiver.port, true, "127.0.0.3");
        QTest::qWait(300);
        QVERIFY(later->connected());
        QVERIFY(receiver.done.isEmpty());
    }

    // A sender that stops sending data fails like one that left; waiting
    // for the user's decision is not such a stop.
    void stalledDataFails() {
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path(), nullptr, shortLimits());
        RawPeer peer(receiver.port);
        peer.send(framedJson(R"({"v":3,"name":"t","files":[{"p":"a","s":3},{"p":"b","s":3}]})"));
        QTRY_COMPARE(peer.replies, QByteArray("GO\n"));
        peer.send("1234");
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE(receiver.done.size(), 1);
        QVERIFY(clock.elapsed() >= 900);
        QCOMPARE(receiver.done.first().error, std::optional(text("err.closed")));
        QVERIFY(peer.waitClosed());
        QVERIFY(treeOf(saveDir.path()).isEmpty());
    }
    void slowDecisionIsNoStall() {
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path(), nullptr, shortLimits());
        receiver.decide = [](FileHeader, std::optional<QString>) {
            return answerAfter(1500ms, true);
        };
        RawPeer peer(receiver.port);
        peer.send(framedJson(R"({"v":2,"name":"slow.txt","size":3})") + "abc");
        QTRY_COMPARE_WITH_TIMEOUT(receiver.done.size(), 1, 5000);
        QVERIFY(!receiver.done.first().error);
        QCOMPARE(treeOf(saveDir.path()), (QMap<QString, QByteArray>{{"slow.txt", "abc"}}));
    }

    // Cancelling a reception closes its connection, removes what it wrote
    // and reports "Cancelled"; cancelling all of them completes only once
    // everything is gone.
    void cancelRemovesWhatWasWritten() {
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path());
        RawPeer peer(receiver.port);
        peer.send(framedJson(R"({"v":3,"name":"t","files":[{"p":"a","s":3},{"p":"b","s":3}]})"));
        QTRY_COMPARE(peer.replies, QByteArray("GO\n"));
        peer.send("1234");
        QTRY_VERIFY(receiver.lastProgress > 0.6);
        receiver.server.cancel(QStringLiteral("no such id"));
        receiver.server.cancel(receiver.starts.first());
        QTRY_COMPARE(receiver.done.size(), 1);
        QCOMPARE(receiver.done.first().error, std::optional(text("job.cancelled")));
        QVERIFY(peer.waitClosed());
        QVERIFY(treeOf(saveDir.path()).isEmpty());
    }
    void cancelAllWaitsForTheRemoval() {
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path());
        // One reception writing many files, one waiting for the decision.
        QByteArray files;
        for (int i = 0; i < 500; ++i)
            files += QStringLiteral(R"({"p":"d/f%1","s":2},)").arg(i).toUtf8();
        files.chop(1);
        RawPeer writing(receiver.port);
        writing.send(framedJson(R"({"v":2,"name":"many","files":[)" + files + "]}") +
                     QByteArray(999, 'x'));
        QTRY_VERIFY(receiver.lastProgress > 0.9);
        receiver.decide = [](FileHeader, std::optional<QString>) { return answerAfter(10s, true); };
        RawPeer deciding(receiver.port);
        deciding.send(framedJson(R"({"v":3,"name":"later.txt","size":1})"));
        QTRY_COMPARE(receiver.requests.size(), 2);
        const Outcome cancelled = finish(receiver.server.cancelAll());
        QVERIFY(!cancelled.error);
        QVERIFY(treeOf(saveDir.path()).isEmpty());
        QCOMPARE(receiver.done.size(), 2);
        for (const Receiver::Done& done : std::as_const(receiver.done))
            QCOMPARE(done.error, std::optional(text("job.cancelled")));
        QVERIFY(writing.waitClosed());
        QVERIFY(deciding.waitClosed());
    }

    // What a reception cut off by a crash left behind goes at the next start;
    // a transfer still running, and anything else, stays.
    void leftoversAreRemovedAtStart() {
        QTemporaryDir saveDir;
        const QString root = saveDir.path();
        writeFile(root + "/.marshlight-partial-123/t/a", "cut off");
        writeFile(root + "/.marshlight-partial-/keep", "not ours");
        writeFile(root + "/.marshlight-partial-12x/keep", "not ours");
        writeFile(root + "/.marshlight-partial-77", "a file, not ours");
        writeFile(root + "/report.pdf", "the user's");
        Receiver receiver(root);
        RawPeer running(receiver.port);
        running.send(framedJson(R"({"v":2,"name":"r.txt","size":4})") + "12");
        QTRY_VERIFY(receiver.lastProgress > 0.4);
        QVERIFY(!finish(TransferServer::removeLeftovers(root)).error);
        running.send("34");
        QTRY_COMPARE(receiver.done.size(), 1);
        QVERIFY(!receiver.done.first().error);
        QCOMPARE(treeOf(root), (QMap<QString, QByteArray>{
                                   {".marshlight-partial-", "/"},
                                   {".marshlight-partial-/keep", "not ours"},
                                   {".marshlight-partial-12x", "/"},
                                   {".marshlight-partial-12x/keep", "not ours"},
                                   {".marshlight-partial-77", "a file, not ours"},
                                   {"r.txt", "1234"},
                                   {"report.pdf", "the user's"},
                               }));
    }

    // A sender's name that looks like a leftover is not taken for one.
    void receivedNamesNeverLookLikeLeftovers() {
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path());
        RawPeer peer(receiver.port);
        peer.send(framedJson(R"({"v":2,"name":"2 items","batch":true,"files":[)"
                             R"({"p":".marshlight-partial-5","d":true},)"
                             R"({"p":".marshlight-partial-5/a","s":1},{"p":"b","s":1}]})") +
                  "12");
        QTRY_COMPARE(receiver.done.size(), 1);
        QVERIFY(!receiver.done.first().error);
        QCOMPARE(treeOf(saveDir.path()),
                 (QMap<QString, QByteArray>{{"file_.marshlight-partial-5", "/"},
                                            {"file_.marshlight-partial-5/a", "1"},
                                            {"b", "2"}}));
    }
};

QTEST_GUILESS_MAIN(TestReceiverLimits)
#include "tst_receiverLimits.moc"
