// The model's side of transfers without a network: the accept decision and the
// requests it puts to the user, the key check before sending, the inbox.
#include "app/formatBytes.h"
#include "app/stringMap.h"
#include "modelFixture.h"
#include "platform/applicationNames.h"
#include "throwawayProfile.h"
#include "ui/L.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

using StringMap = QMap<QString, QString>;

namespace {

// Two distinct 64-character keys. In decision, keyP is pinned for "Attic" and listed in myDevices,
// while keyQ stands for a key the model has never stored.
const QString keyP = QString(64, QLatin1Char('a'));
const QString keyQ = QString(64, QLatin1Char('b'));

// Puts the known keys, paired devices and receive mode into the default QSettings before a
// StartedModel is built, so the model starts with them; sync writes them out at once.
void store(const StringMap& knownKeys, const QStringList& myDevices, const QString& mode) {
    QSettings settings;
    settings.setValue("knownKeys", encodeStringMap(knownKeys));
    settings.setValue("myDevices", myDevices);
    settings.setValue("receiveMode", mode);
    settings.sync();
}

// A one-file request of 1500 bytes at version 5. The tests expect request.size 1500 and fileCount
// 1 from it; with pair set, the name becomes "pair".
FileHeader header(const QString& from, bool pair = false) {
    FileHeader h;
    h.v = 5;
    h.from = from;
    h.name = pair ? QStringLiteral("pair") : QStringLiteral("report.pdf");
    h.size = 1500;
    h.pair = pair;
    return h;
}

QString receiveFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + "/Marshlight";
}

// Creates the parent folders first, so nested paths such as
// ".marshlight-partial-77/Photos/half.jpg" work. The QFile closes when it goes out of scope, which
// flushes the content. It returns the path so callers can pass it straight on.
QString makeFile(const QString& path, const QByteArray& content = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

// Keeps only file names, so inbox comparisons do not depend on where the download folder is.
QStringList paths(const QList<InboxItem>& items) {
    QStringList out;
    for (const InboxItem& item : items)
        out.append(QFileInfo(item.path).fileName());
    return out;
}

} // namespace

// QTest::addColumn needs a registered metatype, so this lets the data tables carry optional keys.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestRequests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function, so each test gets a profile from freshProfile. English is
    // selected so texts such as "3 items" and L::t results match the fixed strings.
    void init() {
        freshProfile();
        L::setCurrent(QStringLiteral("en"));
    }

    // An outcome of "yes" or "no" means onRequest answers at once without queueing; "ask" means a
    // request waits for the user. With the stored settings, a sender named "Anyone" presenting
    // keyP is accepted under "known". The keyless sender "Old" matches only the name entry in
    // myDevices, so it is asked rather than accepted. A pairing without a key is refused even
    // under "everyone".
    void decision_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("pair");
        QTest::addColumn<QString>("from");
        QTest::addColumn<std::optional<QString>>("key");
        QTest::addColumn<QString>("outcome"); // yes, no or ask
        const std::optional<QString> none;
        QTest::newRow("everyone asks") << "everyone" << false << "Den" << none << "ask";
        QTest::newRow("everyone asks for pairing")
            << "everyone" << true << "Den" << std::optional(keyQ) << "ask";
        QTest::newRow("pairing without key") << "everyone" << true << "Den" << none << "no";
        QTest::newRow("off") << "off" << false << "Attic" << std::optional(keyP) << "no";
        QTest::newRow("off, pairing") << "off" << true << "Attic" << std::optional(keyP) << "no";
        QTest::newRow("known, pinned key")
            << "known" << false << "Anyone" << std::optional(keyP) << "yes";
        QTest::newRow("known, saved by name without key")
            << "known" << false << "Old" << none << "ask";
        QTest::newRow("known, unknown sender")
            << "known" << false << "Den" << std::optional(keyQ) << "no";
        QTest::newRow("known, unknown plain sender") << "known" << false << "Den" << none << "no";
        QTest::newRow("known, pairing is asked")
            << "known" << true << "Den" << std::optional(keyQ) << "ask";
    }

    void decision() {
        QFETCH(QString, mode);
        QFETCH(bool, pair);
        QFETCH(QString, from);
        QFETCH(std::optional<QString>, key);
        QFETCH(QString, outcome);
        // Settings must be stored before StartedModel exists, because the model reads them when it
        // starts.
        store({{"Attic", keyP}}, {keyP, "Old"}, mode);
        StartedModel started;
        AppModel& model = started.model;

        // The returned task stays pending while a request is open and resolves once it is
        // answered.
        auto answer = model.onRequest(header(from, pair), key);
        // Immediate outcomes leave the request list empty and do not raise the fixture's
        // notification count.
        if (outcome != "ask") {
            QVERIFY(model.requests().isEmpty());
            QCOMPARE(QCoro::waitFor(std::move(answer)), outcome == "yes");
            QCOMPARE(started.notified, 0);
            return;
        }
        QCOMPARE(model.requests().size(), 1);
        const IncomingRequest request = model.requests().first();
        QCOMPARE(request.from, from);
        QCOMPARE(request.key, key);
        QCOMPARE(request.pair, pair);
        QCOMPARE(request.size, 1500);
        QCOMPARE(request.fileCount, 1);
        QCOMPARE(started.notified, 1);
        // Answering by id resolves the waiting task with the same value and removes the request
        // from the list.
        model.respond(request.id, true);
        QVERIFY(QCoro::waitFor(std::move(answer)));
        QVERIFY(model.requests().isEmpty());
    }

    // The mode is changed after start, so a refusal here shows onRequest uses the current mode,
    // not the one loaded at start.
    void modeIsReadWhenTheRequestArrives() {
        StartedModel started;
        QCoro::waitFor(started.model.setReceiveMode(ReceiveMode::off));
        QVERIFY(!QCoro::waitFor(started.model.onRequest(header("Den"), keyQ)));
        QVERIFY(started.model.requests().isEmpty());
    }

    // Three open requests fill the list, so a fourth is refused at once and never queued.
    // Answering in the order 1, 0, 2 shows that each answer reaches its own task whatever the
    // order.
    void aFourthPendingRequestIsRefused() {
        StartedModel started;
        AppModel& model = started.model;
        std::vector<QCoro::Task<bool>> pending;
        for (int i = 0; i < 3; ++i)
            pending.push_back(model.onRequest(header(QString("Sender %1").arg(i)), std::nullopt));
        QCOMPARE(model.requests().size(), 3);
        QVERIFY(!QCoro::waitFor(model.onRequest(header("Fourth"), std::nullopt)));
        QCOMPARE(model.requests().size(), 3);
        // Distinct ids, answered one by one.
        const QList<IncomingRequest> requests = model.requests();
        QCOMPARE(QSet<QString>({requests[0].id, requests[1].id, requests[2].id}).size(), 3);
        // respond also takes the request itself, not just its id as in decision.
        model.respond(requests[1], true);
        model.respond(requests[0], false);
        model.respond(requests[2], false);
        QVERIFY(!QCoro::waitFor(std::move(pending[0])));
        QVERIFY(QCoro::waitFor(std::move(pending[1])));
        QVERIFY(!QCoro::waitFor(std::move(pending[2])));
    }

    void anUnansweredRequestIsDeclinedWhenItsTimeRunsOut() {
        StartedModel started;
        AppModel& model = started.model;
        auto answer = model.onRequest(header("Den"), keyQ);
        const IncomingRequest request = model.requests().first();
        QElapsedTimer clock;
        clock.start();
        // Nothing answers, so the task resolves false on its own.
        QVERIFY(!QCoro::waitFor(std::move(answer)));
        // The decline came no sooner than 350 ms after the request.
        QVERIFY(clock.elapsed() >= 350);
        QVERIFY(model.requests().isEmpty());
        // Too late: nothing is pinned.
        model.respond(request, true);
        QVERIFY(model.knownKeys().isEmpty());
    }

    // The listener answers while the model is still notifying. The task resolves true in under 300
    // ms, before the timeout path of the previous test (at least 350 ms) could act, so the answer
    // was not lost.
    void answeringInsideTheNotificationIsHeard() {
        StartedModel started;
        AppModel& model = started.model;
        model.addListener([&model] {
            if (!model.requests().isEmpty())
                model.respond(model.requests().first(), true);
        });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(QCoro::waitFor(model.onRequest(header("Den"), keyQ)));
        QVERIFY(clock.elapsed() < 300);
    }

    // Accepting any request pins the sender's key under its name; accepting a pairing also adds
    // the key to myDevices. Declining stores nothing.
    void respondPinsAndPairs_data() {
        QTest::addColumn<bool>("pair");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<StringMap>("knownKeys");
        QTest::addColumn<QStringList>("myDevices");
        QTest::newRow("pairing accepted")
            << true << true << StringMap{{"Den", keyQ}} << QStringList{keyQ};
        QTest::newRow("pairing declined") << true << false << StringMap{} << QStringList{};
        QTest::newRow("transfer accepted")
            << false << true << StringMap{{"Den", keyQ}} << QStringList{};
        QTest::newRow("transfer declined") << false << false << StringMap{} << QStringList{};
    }

    void respondPinsAndPairs() {
        QFETCH(bool, pair);
        QFETCH(bool, accept);
        QFETCH(StringMap, knownKeys);
        QFETCH(QStringList, myDevices);
        StartedModel started;
        AppModel& model = started.model;
        auto answer = model.onRequest(header("Den", pair), keyQ);
        model.respond(model.requests().first(), accept);
        QCOMPARE(QCoro::waitFor(std::move(answer)), accept);
        // myDevices is polled with QTRY because it may change after the task has already resolved.
        QTRY_COMPARE(model.myDevices(), myDevices);
        QCOMPARE(model.knownKeys(), knownKeys);
        // The pinned keys must also be persisted: the stored string is decoded and compared, and
        // "{}" stands in when nothing was saved.
        QCOMPARE(decodeStringMap(QSettings().value("knownKeys", "{}").toString()).value(),
                 knownKeys);
        // After a pairing, deviceNames maps the new key back to the sender's name.
        if (!myDevices.isEmpty())
            QCOMPARE(model.deviceNames(), (StringMap{{keyQ, "Den"}}));
    }

    // onStart makes an incoming job row and onProgress updates it. onDone then adds one inbox item
    // per path, emits received for each (two here), marks the row done and leaves incomingFrom
    // empty.
    void receptionsFillTheInbox() {
        StartedModel started;
        AppModel& model = started.model;
        const QString dir = receiveFolder();
        QSignalSpy received(&model, &AppModel::received);

        model.onStart("1", header("Den"));
        QCOMPARE(model.jobs().size(), 1);
        QVERIFY(!model.jobs().first().outgoing);
        model.onProgress("1", 0.5);
        QCOMPARE(model.jobs().first().progress, 0.5);
        makeFile(dir + "/a.txt", "12345");
        QDir().mkpath(dir + "/Photos");
        QCoro::waitFor(
            model.onDone("1", QStringList{dir + "/a.txt", dir + "/Photos"}, std::nullopt));
        QCOMPARE(paths(model.inbox()), (QStringList{"a.txt", "Photos"}));
        QCOMPARE(model.inbox()[0].from, QString("Den"));
        // Five bytes from "12345"; a directory is recorded with size 0.
        QCOMPARE(model.inbox()[0].size, 5);
        QVERIFY(model.inbox()[1].isDir);
        QCOMPARE(model.inbox()[1].size, 0);
        QCOMPARE(model.jobs().first().state, JobState::done);
        QCOMPARE(received.count(), 2);
        QVERIFY(model.incomingFrom().isEmpty());

        // The same path again: replaced at the top; no onStart: sender "?".
        makeFile(dir + "/b.txt");
        QCoro::waitFor(
            model.onDone("2", QStringList{dir + "/b.txt", dir + "/Photos"}, std::nullopt));
        // The new paths go on top in the order given, and the existing "Photos" entry is replaced
        // rather than duplicated, giving b.txt, Photos, a.txt.
        QCOMPARE(paths(model.inbox()), (QStringList{"b.txt", "Photos", "a.txt"}));
        QCOMPARE(model.inbox()[1].from, QString("?"));

        // A failure for a connection never started: no row, still a notification.
        const int before = started.notified;
        const auto rows = model.jobs().size();
        // An error for id "3", which never had onStart, notifies once but adds no job row.
        QCoro::waitFor(model.onDone("3", std::nullopt, TransferError("bad magic")));
        QCOMPARE(started.notified, before + 1);
        QCOMPARE(model.jobs().size(), rows);
    }

    // Forty-one receptions of one file each, newest first. The list is capped at 40, so f40 leads,
    // f1 is last and f0 drops out.
    void theInboxKeepsFortyItems() {
        StartedModel started;
        const QString dir = receiveFolder();
        for (int i = 0; i < 41; ++i) {
            const QString path = makeFile(dir + QString("/f%1").arg(i));
            QCoro::waitFor(
                started.model.onDone(QString::number(i), QStringList{path}, std::nullopt));
        }
        QCOMPARE(started.model.inbox().size(), 40);
        QCOMPARE(QFileInfo(started.model.inbox().first().path).fileName(), QString("f40"));
        QCOMPARE(QFileInfo(started.model.inbox().last().path).fileName(), QString("f1"));
    }

    void startListsTheNewestFortyVisibleItems() {
        const QString dir = receiveFolder();
        // Each file's modification time is set to base plus i minutes, so f44 is the newest.
        // Zero-padded names give f00 to f44.
        const QDateTime base = QDateTime::currentDateTime().addDays(-1);
        for (int i = 0; i < 45; ++i) {
            QFile file(makeFile(dir + QString("/f%1").arg(i, 2, 10, QChar('0'))));
            file.open(QIODevice::ReadWrite);
            file.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime);
        }
        // The dot-named entries are left on disk but kept out of the listing. The partial
        // reception folder is deleted when the model starts.
        makeFile(dir + "/.hidden");
        QDir().mkpath(dir + "/.partial");
        // What a reception cut off by a crash left behind goes before the listing.
        makeFile(dir + "/.marshlight-partial-77/Photos/half.jpg");
        StartedModel started;
        QVERIFY(!QFileInfo::exists(dir + "/.marshlight-partial-77"));
        QVERIFY(QFileInfo::exists(dir + "/.hidden"));
        QVERIFY(QFileInfo::exists(dir + "/.partial"));
        const QList<InboxItem>& inbox = started.model.inbox();
        // Of 45 visible files, the newest 40 are f44 down to f05. Items found at start have an
        // empty sender, and their time is the modification time.
        QCOMPARE(inbox.size(), 40);
        QCOMPARE(QFileInfo(inbox.first().path).fileName(), QString("f44"));
        QCOMPARE(QFileInfo(inbox.last().path).fileName(), QString("f05"));
        QCOMPARE(inbox.first().from, QString());
        QCOMPARE(inbox.first().time, base.addSecs(44 * 60));
    }

    void deleteRemovesFromDiskAndList() {
        const QString dir = receiveFolder();
        makeFile(dir + "/Photos/one.jpg");
        makeFile(dir + "/a.txt");
        // A link to a folder elsewhere: removing it must leave that folder alone.
        QTemporaryDir elsewhere;
        makeFile(elsewhere.filePath("keep.txt"));
        // The inbox then holds three entries: the Photos folder, a.txt and this link.
        QVERIFY(QFile::link(elsewhere.path(), dir + "/link"));
        StartedModel started;
        AppModel& model = started.model;
        QCOMPARE(model.inbox().size(), 3);
        // The loop works on a copy, because deleteItem removes rows from the list being walked.
        for (const InboxItem& item : QList<InboxItem>(model.inbox()))
            QCoro::waitFor(model.deleteItem(item));
        QVERIFY(model.inbox().isEmpty());
        QVERIFY(
            QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
        QVERIFY(QFile::exists(elsewhere.filePath("keep.txt")));
        // Already gone: the row goes all the same.
        QCoro::waitFor(model.deleteItem(InboxItem{dir + "/none", "", {}, 0, false}));
    }

    // The title is the file name after either separator style; several paths give an item count.
    void sendTitles_data() {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("title");
        QTest::newRow("windows path") << QStringList{"C:\\Users\\u\\a.txt"} << "a.txt";
        QTest::newRow("posix path") << QStringList{"/home/u/a.txt"} << "a.txt";
        QTest::newRow("no separator") << QStringList{"a.txt"} << "a.txt";
        QTest::newRow("three") << QStringList{"/a", "/b", "/c"} << "3 items";
    }

    // Sends to a device whose pinned key differs: the title is set, nothing connects.
    void sendTitles() {
        QFETCH(QStringList, paths);
        QFETCH(QString, title);
        // "Den" is pinned with keyP but the peer offers keyQ, so sending stops at the key check
        // after the row and its title are made.
        store({{"Den", keyP}}, {}, "everyone");
        StartedModel started;
        QCoro::waitFor(started.model.sendPaths(paths, Peer{"Den", "Den", "127.0.0.1", 9, 5, keyQ}));
        QCOMPARE(started.model.jobs().first().title, title);
    }

    // Each row fails to match the pinned keyP: a different key, no key at version 5, and version 3
    // without a key.
    void sendChecksThePinnedKeyFirst_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<std::optional<QString>>("key");
        QTest::newRow("another key") << 5 << std::optional(keyQ);
        QTest::newRow("no key any more") << 5 << std::optional<QString>();
        QTest::newRow("an older version") << 3 << std::optional<QString>();
    }

    void sendChecksThePinnedKeyFirst() {
        QFETCH(int, version);
        QFETCH(std::optional<QString>, key);
        store({{"Den", keyP}}, {}, "everyone");
        StartedModel started;
        AppModel& model = started.model;
        QSignalSpy finished(&model, &AppModel::jobFinished);
        // Port 9 on loopback: were anything sent, it would fail with another text.
        QCoro::waitFor(
            model.sendPaths({"/etc/hostname"}, Peer{"Den", "Den", "127.0.0.1", 9, version, key}));
        // The send finishes exactly once, as a failure with the identity-changed text, and the
        // pinned key is left as it was.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(model.jobs().first().state, JobState::failed);
        QCOMPARE(*model.jobs().first().error, L::t("err.identityChanged"));
        QCOMPARE(model.knownKeys(), (StringMap{{"Den", keyP}}));
        // The failed row is removed later, so the check polls for it.
        QTRY_VERIFY(model.jobs().isEmpty());
    }

    void sendingNothingMakesNoJob() {
        StartedModel started;
        // An empty path list makes no job and no notification.
        QCoro::waitFor(started.model.sendPaths({}, Peer{"Den", "Den", "127.0.0.1", 9, 5, keyQ}));
        QVERIFY(started.model.jobs().isEmpty());
        QCOMPARE(started.notified, 0);
    }

    // Counts under 1000 show exact bytes, and units step by 1000. Below 10 in a unit, one decimal
    // is kept: 9999 is 9.999 KB, shown as "10.0 KB", while 10000 gives "10 KB". The unit is picked
    // before rounding, so 999999 gives "1000 KB". TB is the largest unit, so 2e15 gives "2000 TB".
    void formatBytes_data() {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 B";
        QTest::newRow("999") << qint64(999) << "999 B";
        QTest::newRow("1000") << qint64(1000) << "1.0 KB";
        QTest::newRow("1500") << qint64(1500) << "1.5 KB";
        QTest::newRow("9999") << qint64(9999) << "10.0 KB";
        QTest::newRow("10000") << qint64(10000) << "10 KB";
        QTest::newRow("999999") << qint64(999999) << "1000 KB";
        QTest::newRow("1e9") << qint64(1000000000) << "1.0 GB";
        QTest::newRow("2e15") << qint64(2000000000000000) << "2000 TB";
    }

    void formatBytes() {
        QFETCH(qint64, n);
        QFETCH(QString, text);
        QCOMPARE(::formatBytes(n), text);
    }
};

int main(int argc, char* argv[]) {
    // The profile is made before the application and destroyed after it, so it lasts through every
    // test.
    const ThrowawayProfile profile;
    QGuiApplication app(argc, argv);
    // The default QSettings and QStandardPaths used by these tests depend on the application
    // names, so these must be set before qExec runs any test.
    setApplicationNames();
    TestRequests test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_requests.moc"
