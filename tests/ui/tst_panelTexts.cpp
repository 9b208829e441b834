// The texts and symbols the window derives from records: ages, icons by
// extension, hints, job status lines, percentages and transfer rates.
#include "protocol/names.h"
#include "ui/L.h"
#include "ui/panelTexts.h"

#include <QCoreApplication>
#include <QTest>

// Each slot calls one text helper with fixed inputs and compares its exact English output, so any
// change in wording or rounding fails here instead of in the window tests.
class TestPanelTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function, so each starts in English; subtitleParts switches to German
    // and would otherwise carry that into the tests after it.
    void init() { L::setCurrent(QStringLiteral("en")); }

    // Each pair of rows sits on either side of a unit change: 59 s is still "just now" and 60 s is
    // "1 min ago"; 3599 s gives "59 min" and 86340 s gives "23 h", so ages are cut down to the
    // whole unit, not rounded.
    void ages_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("age");
        QTest::newRow("59 s") << 59LL << "just now";
        QTest::newRow("60 s") << 60LL << "1 min ago";
        QTest::newRow("59 min 59 s") << 3599LL << "59 min ago";
        QTest::newRow("1 h") << 3600LL << "1 h ago";
        QTest::newRow("23 h 59 min") << 86340LL << "23 h ago";
        QTest::newRow("24 h") << 86400LL << "1 d ago";
        // A timestamp after now is shown like a fresh one, not as a negative age.
        QTest::newRow("in the future") << -3600LL << "just now";
        // Days are the largest unit: 400 days stay "400 d" and are not turned into months or
        // years.
        QTest::newRow("400 d") << 400LL * 86400 << "400 d ago";
    }
    void ages() {
        QFETCH(qint64, seconds);
        QFETCH(QString, age);
        // A fixed clock makes the expected text independent of when the test runs.
        const QDateTime now(QDate(2026, 3, 1), QTime(12, 0));
        // 999 ms short of the next whole second must not round up.
        const InboxItem item{QStringLiteral("/r/a.txt"), QString(),
                             now.addMSecs(-seconds * 1000 - (seconds >= 0 ? 999 : 0)), 1500, false};
        // 1500 bytes reads "1.5 KB", so a kilobyte here is 1000 bytes; size and age are joined by
        // " · ".
        QCOMPARE(inboxSubtitle(item, now), QStringLiteral("1.5 KB · ") + age);
    }

    // A folder row shows "Folder" where a file shows its size, and the sender part appears only
    // when the sender is not empty.
    void subtitleParts() {
        const QDateTime now = QDateTime::currentDateTime();
        QCOMPARE(
            inboxSubtitle({QStringLiteral("/r/d"), QStringLiteral("Attic"), now, 0, true}, now),
            QStringLiteral("Folder · from Attic · just now"));
        // The German texts are built from the same keys, so the check holds whatever the German
        // wording is; 120 s back gives the argument "2" for the minutes key, and the empty sender
        // leaves out the "from" part.
        L::setCurrent(QStringLiteral("de"));
        QCOMPARE(
            inboxSubtitle({QStringLiteral("/r/d"), QString(), now.addSecs(-120), 0, true}, now),
            L::t(QStringLiteral("inbox.folder")) + QStringLiteral(" · ") +
                L::f(QStringLiteral("time.min"), {QStringLiteral("2")}));
    }

    // Only the text after the last full stop counts, compared without regard to case; a name
    // without one, or ending in one, gives "file".
    void symbols_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("upper-case pdf") << "REPORT.PDF"
                                        << "pdf";
        QTest::newRow("last extension counts") << "archive.tar.zip"
                                               << "zip";
        QTest::newRow("no extension") << "README"
                                      << "file";
        QTest::newRow("ends in a full stop") << "photo."
                                             << "file";
        QTest::newRow("heic") << "IMG_0001.HEIC"
                              << "image";
        QTest::newRow("webp") << "a.webp"
                              << "image";
        QTest::newRow("m4v") << "clip.m4v"
                             << "video";
        QTest::newRow("apk") << "app.apk"
                             << "zip";
        // A name that is only a full stop and an extension still counts that extension, so ".jpg"
        // is an image.
        QTest::newRow("dot file") << ".jpg"
                                  << "image";
        // Only the last suffix counts, and "gz" maps to no symbol of its own, so the whole name
        // falls back to "file".
        QTest::newRow("tar.gz") << "a.tar.gz"
                                << "file";
    }
    void symbols() {
        QFETCH(QString, name);
        QFETCH(QString, symbol);
        QCOMPARE(fileSymbol(name), symbol);
    }

    // base cuts at the last slash or backslash, so both path styles work; a name with neither
    // comes back unchanged.
    void names() {
        QCOMPARE(base(QStringLiteral("/home/a/Downloads/Marshlight/x.png")),
                 QStringLiteral("x.png"));
        QCOMPARE(base(QStringLiteral("C:\\Users\\a\\y.txt")), QStringLiteral("y.txt"));
        QCOMPARE(base(QStringLiteral("plain")), QStringLiteral("plain"));
    }

    // The folder line is always present; from 40 items on, a line saying only the latest 40 are
    // shown is placed above it, so 39 still gives the folder line alone.
    void inboxHints() {
        const QString folder = QStringLiteral("Also in Downloads › Marshlight");
        QCOMPARE(inboxHint(0), folder);
        QCOMPARE(inboxHint(39), folder);
        QCOMPARE(inboxHint(40),
                 QStringLiteral("Showing the latest 40 · open the folder for everything\n") +
                     folder);
    }

    // The key is added only when the peer has one, and cut to its first eight characters: "abc"
    // shows in full, a 16-character key as its first eight.
    void peerHints() {
        Peer peer{QStringLiteral("Attic"),
                  QStringLiteral("Attic"),
                  QStringLiteral("127.0.0.1"),
                  1,
                  5,
                  std::nullopt};
        QCOMPARE(peerHint(peer), QStringLiteral("Tap to send files or photos"));
        peer.key = QStringLiteral("abc");
        QCOMPARE(peerHint(peer), QStringLiteral("Tap to send files or photos · Key abc"));
        peer.key = QStringLiteral("0123456789abcdef");
        QCOMPARE(peerHint(peer), QStringLiteral("Tap to send files or photos · Key 01234567"));
    }

    // One status line for a job row, chosen from its state, direction, pairing flag, error text
    // and cancelled flag.
    void statusLines_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<bool>("isPair");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("status");
        const int done = int(JobState::done), failed = int(JobState::failed);
        // A finished send and a finished reception differ only in the arrow direction; a finished
        // pairing shows "Added" instead of either.
        QTest::newRow("sent") << done << true << false << "" << false << "Sent → Attic";
        QTest::newRow("received") << done << false << false << "" << false << "Received ← Attic";
        QTest::newRow("paired") << done << true << true << "" << false << "Added Attic";
        QTest::newRow("failed") << failed << true << false << "Write failed" << false
                                << "Failed: Write failed";
        // With no error set the "Failed: " prefix still appears, followed by nothing.
        QTest::newRow("failed without text")
            << failed << false << false << "" << false << "Failed: ";
        // Only the cancelled flag drops the "Failed: " prefix; the same kind of error with the
        // flag unset, as in the next row, keeps it.
        QTest::newRow("cancelled here")
            << failed << true << false << "Cancelled" << true << "Cancelled";
        QTest::newRow("cancelled there")
            << failed << false << false << "Connection lost" << false << "Failed: Connection lost";
        const int running = int(JobState::running);
        // A running job below full progress has no status line at all.
        QTest::newRow("running") << running << true << false << "" << false << "";
    }

    // A running row with every byte across waits for them to be safe on disk.
    void finishing_data() {
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<bool>("isPair");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("status");
        // 0.999 is not yet full, so the send is not finishing.
        QTest::newRow("sending") << true << false << 0.999 << "";
        QTest::newRow("sent, waiting for the receiver") << true << false << 1.0 << "Finishing…";
        QTest::newRow("received, made safe") << false << false << 1.0 << "Finishing…";
        // A pairing row never shows "Finishing…", even at full progress.
        QTest::newRow("pairing") << true << true << 1.0 << "";
    }
    void finishing() {
        QFETCH(bool, outgoing);
        QFETCH(bool, isPair);
        QFETCH(double, progress);
        QFETCH(QString, status);
        // Only the fields that decide finishing are set; the others keep the defaults of
        // TransferJob.
        TransferJob job;
        job.peerName = QStringLiteral("Attic");
        job.outgoing = outgoing;
        job.isPair = isPair;
        job.progress = progress;
        // isFinishing and jobStatus must agree: a row is finishing exactly when its status is the
        // non-empty "Finishing…".
        QCOMPARE(isFinishing(job), !status.isEmpty());
        QCOMPARE(jobStatus(job), status);
    }
    void statusLines() {
        QFETCH(int, state);
        QFETCH(bool, outgoing);
        QFETCH(bool, isPair);
        QFETCH(QString, error);
        QFETCH(bool, cancelled);
        QFETCH(QString, status);
        TransferJob job;
        job.title = QStringLiteral("a.txt");
        job.peerName = QStringLiteral("Attic");
        job.outgoing = outgoing;
        // Ended jobs get full progress and running ones half, so no row here takes the
        // "Finishing…" path tested above.
        job.progress = state == int(JobState::running) ? 0.5 : 1.0;
        job.state = JobState(state);
        // An empty error in the data means no error at all, so the field is left unset instead of
        // holding an empty string.
        if (!error.isEmpty())
            job.error = error;
        job.isPair = isPair;
        job.cancelled = cancelled;
        QCOMPARE(jobStatus(job), status);
    }

    // The fraction is scaled to 100 and rounded to the nearest whole: 0.125 gives 12.5 and then
    // 13, 0.994 stays at 99, while 0.995 already shows 100.
    void percentages() {
        QCOMPARE(progressPercent(0.0), 0);
        QCOMPARE(progressPercent(0.125), 13); // halves away from zero
        QCOMPARE(progressPercent(0.994), 99);
        QCOMPARE(progressPercent(0.995), 100);
        QCOMPARE(progressPercent(1.0), 100);
    }

    // Rate and time left are joined with " · ", either may be missing, and both missing gives an
    // empty string; 48e6 shows as "48 MB/s" and 1.5e9 as "1.5 GB/s", so units are decimal. Seconds
    // round up, 58.2 giving "59 s"; 59.5 rounds to 60 s and so shows as "1 min"; minutes round up
    // too, 61 s giving "2 min".
    void rates() {
        QCOMPARE(rateText(48e6, 12.0), QStringLiteral("48 MB/s · 12 s left"));
        QCOMPARE(rateText(std::nullopt, 58.2), QStringLiteral("59 s left"));
        QCOMPARE(rateText(std::nullopt, 59.5), QStringLiteral("1 min left"));
        QCOMPARE(rateText(1.5e9, 61.0), QStringLiteral("1.5 GB/s · 2 min left"));
        QCOMPARE(rateText(std::nullopt, std::nullopt), QString());
    }
};

// The helpers need no GUI, so the test runs with a plain core application.
QTEST_GUILESS_MAIN(TestPanelTexts)
#include "tst_panelTexts.moc"
