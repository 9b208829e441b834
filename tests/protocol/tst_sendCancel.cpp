// A send cancelled from outside stops at once in every phase, fails with the
// "cancelled" text, and the receiver sees the connection close and removes what
// it had written.
#include "protocol/Cancellation.h"
#include "transferFixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

namespace {

QString cancelledText() {
    return L::t(QStringLiteral("job.cancelled"));
}

} // namespace

// The two identities are made once and shared by every test; the receiver's fingerprint is what a
// TLS send pins, and each test runs a real Receiver and FileSender over 127.0.0.1.
class TestSendCancel : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    std::shared_ptr<Identity> _senderId;
    std::shared_ptr<Identity> _receiverId;

private Q_SLOTS:
    // Each identity gets its own folder under _home; if either could not be made the case fails
    // here, before any test dereferences a null pointer.
    void initTestCase() {
        QVERIFY(_home.isValid());
        _senderId = newIdentity(_home.path() + "/sender");
        _receiverId = newIdentity(_home.path() + "/receiver");
        QVERIFY(_senderId && _receiverId);
    }

    // Two transports times four phases give eight rows, named like "TLS waiting for GO"; the test
    // compares the phase string by value, so the names and the branches must change together.
    void cancelStopsTheSend_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("tls");
        for (const bool tls : {false, true}) {
            for (const char* phase : {"before", "listing", "waiting for GO", "sending"})
                QTest::addRow("%s %s", tls ? "TLS" : "plain", phase)
                    << QString::fromLatin1(phase) << tls;
        }
    }
    void cancelStopsTheSend() {
        QFETCH(QString, phase);
        QFETCH(bool, tls);
        QTemporaryDir source;
        QTemporaryDir saveDir;
        const QString item = source.path() + "/item";
        // 64 MiB keeps the "sending" phase running long enough for a cancel posted from the loop
        // to land before the last byte leaves; small.txt makes the item a folder of two files.
        writeFile(item + "/big.bin", patterned(64 * 1024 * 1024, 1));
        writeFile(item + "/small.txt", "small");

        Receiver receiver(saveDir.path(), tls ? _receiverId : nullptr);
        // The 1500 ms decision holds the sender in its wait for GO while the test cancels; the
        // other phases keep the receiver's default decision.
        if (phase == "waiting for GO") {
            receiver.decide = [](FileHeader, std::optional<QString>) {
                return answerAfter(1500ms, true);
            };
        }
        // cancelNow starts the clock and cancels in one step, so clock.elapsed() later measures
        // only the time from the cancel to the end of the send.
        auto cancel = std::make_shared<Cancellation>();
        QElapsedTimer clock;
        const auto cancelNow = [&clock, cancel] {
            clock.start();
            cancel->cancel();
        };
        // std::exchange returns false only on the first progress report and sets the flag, so
        // exactly one cancel is scheduled however many reports follow.
        bool progressed = false;
        const auto onProgress = [&](double) {
            // From the loop, as a button would, once data is on its way.
            if (phase == "sending" && !std::exchange(progressed, true))
                QTimer::singleShot(0, cancelNow);
        };
        // "before": the token is already cancelled when sendMany is called.
        if (phase == "before")
            cancelNow();
        // launch starts the send and returns at once with an Outcome whose done and error fill in
        // later, which lets the test cancel while the send runs.
        const auto outcome =
            launch(FileSender(quickTimings())
                       .sendMany({item}, "127.0.0.1", receiver.port, "Tester", onProgress,
                                 tls ? std::optional(_receiverId->fingerprint()) : std::nullopt,
                                 true, _senderId, false, cancel));
        // "listing": cancel right after launch returns, before the loop turns again; the checks
        // below expect no request to reach the receiver.
        if (phase == "listing")
            cancelNow();
        // Wait until the receiver is asking for a decision, so the header is sent and only GO is
        // outstanding when the cancel comes.
        if (phase == "waiting for GO") {
            QTRY_COMPARE(receiver.requests.size(), 1);
            cancelNow();
        }
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QCOMPARE(outcome->error, std::optional(cancelledText()));
        // At once: well before any of the sender's waits (3 s here) could end.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

        // Cancelled before a header went out: 200 ms give a late connection time to appear, and
        // the receiver must still have no request.
        if (phase == "before" || phase == "listing") {
            QTest::qWait(200);
            QVERIFY(receiver.requests.isEmpty());
        } else {
            // Connection closed mid-transfer: the receiver fails it and removes
            // the files it had made.
            QTRY_COMPARE_WITH_TIMEOUT(receiver.done.size(), 1, 10000);
            QVERIFY(receiver.done.first().error);
            QVERIFY(treeOf(saveDir.path()).isEmpty());
        }
        // The cancel came from a progress report, and a last progress below 1.0 shows the receiver
        // did not get all the data.
        if (phase == "sending") {
            QVERIFY(progressed);
            QVERIFY(receiver.lastProgress < 1.0);
        }
    }

    // The receiver decides only after 1500 ms, so the cancel must end the pairing within the 1 s
    // timeout below while the decision is still pending.
    void cancelStopsAPairingRequest() {
        QTemporaryDir saveDir;
        Receiver receiver(saveDir.path(), _receiverId);
        receiver.decide = [](FileHeader, std::optional<QString>) {
            return answerAfter(1500ms, true);
        };
        auto cancel = std::make_shared<Cancellation>();
        const auto outcome = launch(FileSender(quickTimings())
                                        .pair("127.0.0.1", receiver.port, "Tester",
                                              _receiverId->fingerprint(), _senderId, cancel));
        QTRY_COMPARE(receiver.requests.size(), 1);
        cancel->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 1000);
        QCOMPARE(outcome->error, std::optional(cancelledText()));
    }

    // Cancelling after the end changes nothing.
    void cancelAfterSuccessIsHarmless() {
        // finish waits for the send's outcome, so the token is cancelled only after the transfer
        // has completed.
        QTemporaryDir source;
        QTemporaryDir saveDir;
        writeFile(source.path() + "/a.txt", "alpha");
        Receiver receiver(saveDir.path());
        auto cancel = std::make_shared<Cancellation>();
        const Outcome sent =
            finish(FileSender(quickTimings())
                       .sendMany(
                           {source.path() + "/a.txt"}, "127.0.0.1", receiver.port, "Tester",
                           [](double) {}, std::nullopt, true, nullptr, false, cancel));
        QVERIFY2(!sent.error, qPrintable(sent.error.value_or(QString())));
        // A cancel now must not touch the finished transfer: the receiver still reports one
        // success with the file's content.
        cancel->cancel();
        QTRY_COMPARE(receiver.done.size(), 1);
        QVERIFY(!receiver.done.first().error);
        QCOMPARE(treeOf(saveDir.path()).value("a.txt"), QByteArray("alpha"));
    }
};

// Runs the tests with a core application and no GUI; its event loop drives the sockets, timers and
// coroutines.
QTEST_GUILESS_MAIN(TestSendCancel)
#include "tst_sendCancel.moc"
