// The model on a real loopback network with the in-process DNS-SD service: its
// start-up, the receiving switch, and transfers and pairing with another device
// made of a bare receiver or sender.
#include "app/failureText.h"
#include "modelFixture.h"
#include "platform/applicationNames.h"
#include "platform/startDetached.h"
#include "protocol/FileSender.h"
#include "throwawayProfile.h"
#include "ui/L.h"
#include "ui/panelTexts.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// The shared in-process setup, with a receiver switched on.
AppModelSetup receivingSetup() {
    AppModelSetup setup = inProcessSetup();
    setup.receiving = true;
    return setup;
}

// Debug messages gathered while recordDebug is installed; the test clears the list before use.
QStringList debugLines;

// Keeps only debug-level messages. Other types are dropped, not forwarded.
void recordDebug(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtDebugMsg)
        debugLines.append(text);
}

// Another device: its own identity and a receiver that answers as told,
// advertised on the simulated network.
struct OtherDevice {
    explicit OtherDevice(const QString& name, bool accept = true)
        : accept(accept) {
        // The identity lives in the temporary folder, and received files go to its "in" subfolder.
        identity = QCoro::waitFor(Identity::init(folder.filePath("id")));
        QDir().mkpath(folder.filePath("in"));
        server = std::make_unique<TransferServer>(
            folder.filePath("in"), identity,
            [this](FileHeader header, std::optional<QString> key) -> QCoro::Task<bool> {
                // Records each header and the sender's key before answering.
                headers.append(header);
                senderKey = key;
                // this-> is needed: the bare name would be the constructor parameter, which the
                // lambda does not capture.
                co_return this->accept;
            },
            [](const QString&, const FileHeader&) {}, [](const QString&, double) {},
            [this](const QString&, const std::optional<QStringList>&,
                   const std::optional<TransferError>& error) {
                // Records that the reception ended, with its error if there was one.
                ended = true;
                failure = error;
            });
        // The port the server listens on is advertised under the given name with this identity's
        // fingerprint.
        port = QCoro::waitFor(server->start());
        QCoro::waitFor(discovery.advertise(name, port, identity->fingerprint()));
    }
    QString key() const { return identity->fingerprint(); }

    // Declared first, so the folder is removed only after the identity and server declared after
    // it are gone.
    QTemporaryDir folder;
    std::shared_ptr<Identity> identity;
    std::unique_ptr<TransferServer> server;
    Discovery discovery{std::make_shared<InProcessDnsSd>()};
    quint16 port = 0;
    bool accept;
    QList<FileHeader> headers;
    std::optional<QString> senderKey;
    bool ended = false;
    std::optional<TransferError> failure;
};

// Everything in folder, hidden entries included.
QStringList entries(const QString& folder) {
    // Hidden and system entries are included, so a leftover partial file under a dot name still
    // shows up.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// A file big enough to be cut off mid-transfer on loopback; sparse, so cheap to make.
QString bigFile(const QTemporaryDir& dir) {
    QFile file(dir.filePath("big.bin"));
    file.open(QIODevice::WriteOnly);
    // qint64(2) << 30 is 2147483648 bytes, 2 GiB.
    file.resize(qint64(2) << 30);
    return file.fileName();
}

// The last row of model that finished, kept after it has left the list.
struct LastFinished {
    explicit LastFinished(AppModel& model) {
        // The model is the context object, so the connection ends with the model. Each finished
        // row overwrites the previous one.
        QObject::connect(&model, &AppModel::jobFinished, &model,
                         [this](const TransferJob& finished) { job = finished; });
    }
    std::optional<TransferJob> job;
};

// Once the model's only row has moved some bytes, calls stop from the event
// loop (as a click would) with the row's id, once.
void whenUnderway(AppModel& model, std::function<void(QString)> stop) {
    // Shared by every copy of the listener, so stop is scheduled only once, however often the
    // listener fires.
    auto asked = std::make_shared<bool>(false);
    model.addListener([&model, stop, asked] {
        // Notifications before the first row has moved any bytes are ignored.
        if (*asked || model.jobs().isEmpty() || model.jobs().first().progress <= 0)
            return;
        *asked = true;
        // The id is taken now, and the call is deferred to the event loop instead of being made
        // inside the listener. The model as context drops the call if the model is gone.
        QTimer::singleShot(0, &model, [stop, id = model.jobs().first().id] { stop(id); });
    });
}

// What another device browsing the simulated network sees of this one.
struct Browser {
    Browser() {
        // Each report replaces the whole list, so a peer that stops advertising disappears from
        // it.
        discovery.onPeers = [this](QList<Peer> list) { peers = list; };
        QCoro::waitFor(discovery.browse());
    }
    // The first peer carrying that name, or none.
    std::optional<Peer> named(const QString& name) const {
        for (const Peer& peer : peers) {
            if (peer.name == name)
                return peer;
        }
        return std::nullopt;
    }
    Discovery discovery{std::make_shared<InProcessDnsSd>()};
    QList<Peer> peers;
};

} // namespace

class TestModelNetwork : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        freshProfile();
        L::setCurrent(QStringLiteral("en"));
    }

    void withoutIdentityItReceivesPlainAndAdvertisesNoKey() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        AppModelSetup setup = receivingSetup();
        // The identity folder lies under a regular file, so it cannot be created and the model
        // runs without an identity.
        setup.identityFolder = dir.filePath("file/identity");
        debugLines.clear();
        const auto previous = qInstallMessageHandler(recordDebug);
        StartedModel started(setup);
        // The previous handler is restored right after start-up, so only start-up messages are
        // counted.
        qInstallMessageHandler(previous);
        QVERIFY(!started.model.deviceKey());
        QCOMPARE(debugLines.size(), 1);
        QVERIFY(debugLines.first().startsWith(
            "[marshlight] identity unavailable — legacy plaintext receiver: "));
        // Longer than the prefix, so a reason follows it.
        QVERIFY(debugLines.first().size() > 64);

        Browser browser;
        QTRY_VERIFY(browser.named("Studio PC"));
        // Version 3 and no key.
        QCOMPARE(browser.named("Studio PC")->version, 3);
        QVERIFY(!browser.named("Studio PC")->key);
        QCOMPARE(started.model.advertisedName(), QString("Studio PC"));

        // A plain sender gets through (asked, then accepted).
        QTemporaryDir source;
        QFile file(source.filePath("plain.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("plain");
        file.close();
        // Accepts the first pending request whenever the model notifies.
        started.model.addListener([&started] {
            if (!started.model.requests().isEmpty())
                started.model.respond(started.model.requests().first(), true);
        });
        // No receiver key and no sender identity are given, unlike the keyed sends later in this
        // file.
        QCoro::waitFor(FileSender(quickTimings().transfer)
                           .sendMany(
                               {file.fileName()}, "127.0.0.1", started.model.port(), "Den",
                               [](double) {}, std::nullopt, true, nullptr));
        QTRY_COMPARE(started.model.inbox().size(), 1);
    }

    void switchingReceivingOffAndOn() {
        // Stored before start, so the model starts in the "known" mode.
        QSettings().setValue("receiveMode", "known");
        StartedModel started(receivingSetup());
        AppModel& model = started.model;
        Browser browser;
        QTRY_VERIFY(browser.named("Studio PC"));
        TransferServer* first = model.server();
        QVERIFY(first);
        const int firstPort = model.port();
        QVERIFY(firstPort > 0);

        // Between the receiving modes the same server keeps running.
        QCoro::waitFor(model.setReceiveMode(ReceiveMode::everyone));
        // Between two modes that both receive, the same server object and port stay.
        QCOMPARE(model.server(), first);
        QCOMPARE(model.port(), firstPort);

        QCoro::waitFor(model.setReceiveMode(ReceiveMode::off));
        QVERIFY(!model.server());
        QCOMPARE(model.port(), 0);
        QCOMPARE(model.advertisedName(), QString());
        QTRY_VERIFY(!browser.named("Studio PC"));
        QTcpSocket probe;
        probe.connectToHost("127.0.0.1", quint16(firstPort));
        // Nothing listens on the old port any more, so the connection must fail within a second.
        QVERIFY(!probe.waitForConnected(1000));

        // Renamed while off: nothing is advertised until receiving is on again.
        QCoro::waitFor(model.setDeviceName("Lab"));
        // Gives a stray advertisement time to arrive before checking that none was seen.
        QTest::qWait(100);
        QVERIFY(browser.peers.isEmpty());
        QCoro::waitFor(model.setReceiveMode(ReceiveMode::known));
        // A fresh server object, advertised under the new name with its own port.
        QVERIFY(model.server() && model.server() != first);
        QVERIFY(model.port() > 0);
        QTRY_VERIFY(browser.named("Lab"));
        QCOMPARE(browser.named("Lab")->port, model.port());
        QCOMPARE(model.advertisedName(), QString("Lab"));
    }

    void renamingWhileReceivingReadvertises() {
        StartedModel started(receivingSetup());
        Browser browser;
        QTRY_VERIFY(browser.named("Studio PC"));
        const int port = started.model.port();
        QCoro::waitFor(started.model.setDeviceName("Lab"));
        QTRY_VERIFY(browser.named("Lab") && !browser.named("Studio PC"));
        // Renaming readvertises without restarting the server, so the port is unchanged.
        QCOMPARE(browser.named("Lab")->port, port);
    }

    void sendingPinsTheReceiversKey() {
        OtherDevice den("Den");
        StartedModel started(receivingSetup());
        AppModel& model = started.model;
        QTRY_VERIFY(model.onlinePeerRaw("Den"));
        QTemporaryDir source;
        QFile file(source.filePath("a.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello");
        file.close();

        // sendPaths returns once the transfer has finished.
        QCoro::waitFor(model.sendPaths({file.fileName()}, *model.onlinePeerRaw("Den")));
        QCOMPARE(model.jobs().size(), 1);
        QCOMPARE(model.jobs().first().state, JobState::done);
        QCOMPARE(model.jobs().first().progress, 1.0);
        // "hello" is 5 bytes.
        QCOMPARE(model.jobs().first().totalBytes, std::optional<qint64>(5));
        // The receiver's key is pinned under its name. The receiver in turn got this device's key
        // and name.
        QCOMPARE(model.knownKeys().value("Den"), den.key());
        QCOMPARE(den.senderKey, model.deviceKey());
        QCOMPARE(den.headers.first().from, QString("Studio PC"));
        // The finished row leaves the list after a while.
        QTRY_VERIFY(model.jobs().isEmpty());

        // Pinned now: the device is no longer offered for adding.
        QVERIFY(model.nearbyPeers().isEmpty());
    }

    void pairingWithADeviceThatDeclines() {
        OtherDevice den("Den", false);
        StartedModel started(receivingSetup());
        AppModel& model = started.model;
        // Den is neither saved nor pinned, so it is the single nearby peer.
        QTRY_COMPARE(model.nearbyPeers().size(), 1);
        QCoro::waitFor(model.pairDevice(model.nearbyPeers().first()));
        QCOMPARE(model.jobs().size(), 1);
        QCOMPARE(model.jobs().first().state, JobState::failed);
        // Den answered false. Its header shows a pairing request was sent, and nothing is saved or
        // pinned.
        QCOMPARE(*model.jobs().first().error, QString("Den declined (or did not answer)"));
        QVERIFY(den.headers.first().pair);
        QVERIFY(model.myDevices().isEmpty());
        QVERIFY(model.knownKeys().isEmpty());
    }

    void pairingWithADeviceThatAccepts() {
        OtherDevice den("Den", true);
        StartedModel started(receivingSetup());
        AppModel& model = started.model;
        QTRY_COMPARE(model.nearbyPeers().size(), 1);
        QCoro::waitFor(model.pairDevice(model.nearbyPeers().first()));
        QCOMPARE(model.jobs().first().state, JobState::done);
        // A keyed device is saved by key, shown by the name it advertised, and pinned under that
        // name.
        QCOMPARE(model.myDevices(), QStringList{den.key()});
        QCOMPARE(model.displayName(den.key()), QString("Den"));
        QCOMPARE(model.knownKeys().value("Den"), den.key());
        QCOMPARE(model.listedDevices(), QStringList{den.key()});
        QTRY_VERIFY(model.isOnline(den.key()));
    }

    void cancellingASendStopsBothSides() {
        OtherDevice den("Den");
        StartedModel started(receivingSetup());
        AppModel& model = started.model;
        QTRY_VERIFY(model.onlinePeerRaw("Den"));
        QTemporaryDir source;
        bool cancelled = false;
        // Cancels through the model as soon as bytes have moved.
        whenUnderway(model, [&](QString id) { cancelled = model.cancelJob(id); });
        const LastFinished finished(model);

        // The send of the 2 GiB file returns once the cancellation has ended it.
        QCoro::waitFor(model.sendPaths({bigFile(source)}, *model.onlinePeerRaw("Den")));
        QVERIFY(cancelled);
        QVERIFY(finished.job);
        QCOMPARE(finished.job->state, JobState::failed);
        QVERIFY(finished.job->cancelled);
        QCOMPARE(jobStatus(*finished.job), QString("Cancelled"));
        // A finished row cannot be cancelled again.
        QVERIFY(!model.cancelJob(finished.job->id));
        // The receiver fails as for a broken connection and keeps nothing.
        QTRY_VERIFY(den.ended);
        QVERIFY(den.failure);
        QVERIFY(den.failure->message != "Cancelled");
        QCOMPARE(entries(den.folder.filePath("in")), QStringList());
        QTRY_VERIFY(model.jobs().isEmpty());
    }

    // Cancelled from the row, or cut off by quitting the program; also once
    // receiving was switched off and on meanwhile, which leaves the reception
    // on a server that no longer listens.
    void stoppingAReceptionLeavesNothing_data() {
        QTest::addColumn<bool>("quitting");
        QTest::addColumn<bool>("switching");
        QTest::newRow("cancel") << false << false;
        QTest::newRow("quit") << true << false;
        QTest::newRow("cancel after off and on") << false << true;
        QTest::newRow("quit after off and on") << true << true;
    }
    void stoppingAReceptionLeavesNothing() {
        QFETCH(bool, quitting);
        QFETCH(bool, switching);
        StartedModel started(receivingSetup());
        AppModel& model = started.model;
        // A non-empty advertised name means the receiver is up.
        QTRY_VERIFY(!model.advertisedName().isEmpty());
        model.addListener([&model] {
            if (!model.requests().isEmpty())
                model.respond(model.requests().first(), true);
        });
        bool stopped = false;
        whenUnderway(model, [&](QString id) {
            // The coroutine takes the model, id and flags as parameters, not captures. Parameters
            // are copied into the coroutine frame, while the lambda object itself is gone once
            // this full expression ends.
            startDetached([](AppModel* model, QString id, bool quitting, bool switching,
                             bool* stopped) -> QCoro::Task<> {
                if (switching) {
                    // Switching off and on starts a new server, leaving this reception on the old
                    // one.
                    co_await model->setReceiveMode(ReceiveMode::off);
                    co_await model->setReceiveMode(ReceiveMode::everyone);
                }
                if (quitting) {
                    // Quitting is done by ending all receptions, allowing 2 seconds.
                    co_await model->endReceptions(2s);
                    *stopped = true;
                } else {
                    *stopped = model->cancelJob(id);
                }
            }(&model, id, quitting, switching, &stopped));
        });
        const LastFinished finished(model);
        QTemporaryDir other, source;
        // The sender has its own identity and sends to this model's port, giving this model's key
        // as the receiver's.
        const auto identity = QCoro::waitFor(Identity::init(other.filePath("id")));
        const FileSender sender(quickTimings().transfer);
        // failureText turns the send's outcome into the message compared below.
        const auto failure = QCoro::waitFor(failureText(sender.sendMany(
            {bigFile(source)}, "127.0.0.1", model.port(), "Den", [](double) {}, *model.deviceKey(),
            true, identity)));
        QTRY_VERIFY(stopped);

        // The sender sees the connection close; this side keeps nothing.
        QCOMPARE(failure, L::t("err.closed"));
        QTRY_VERIFY(finished.job);
        QCOMPARE(finished.job->state, JobState::failed);
        // Only a cancel marks the row cancelled; a quit leaves it failed without that mark.
        QCOMPARE(finished.job->cancelled, !quitting);
        if (!quitting)
            QCOMPARE(jobStatus(*finished.job), QString("Cancelled"));
        // Nothing is left in the save folder, hidden partial files included, and the inbox stays
        // empty.
        QCOMPARE(entries(model.saveDir()), QStringList());
        QVERIFY(model.inbox().isEmpty());
    }

    void receivingAskedAndPairingAccepted() {
        StartedModel started(receivingSetup());
        AppModel& model = started.model;
        QTRY_VERIFY(!model.advertisedName().isEmpty());
        QTemporaryDir other;
        const auto identity = QCoro::waitFor(Identity::init(other.filePath("id")));
        QTemporaryDir source;
        QFile file(source.filePath("b.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("bytes");
        file.close();

        QStringList asked;
        QSet<QString> seen;
        model.addListener([&] {
            // Iterates over a copy because respond changes the list. seen keeps a request from
            // being answered twice as the listener fires again.
            for (const IncomingRequest& request : QList<IncomingRequest>(model.requests())) {
                if (seen.contains(request.id))
                    continue;
                seen.insert(request.id);
                asked.append(request.pair ? "pair" : "file");
                model.respond(request, true);
            }
        });
        const FileSender sender(quickTimings().transfer);
        // Accepting the pairing saves the sender's fingerprint and pins it under "Den".
        QCoro::waitFor(sender.pair("127.0.0.1", model.port(), "Den", *model.deviceKey(), identity));
        QCOMPARE(model.myDevices(), QStringList{identity->fingerprint()});
        QCOMPARE(model.knownKeys().value("Den"), identity->fingerprint());

        LastFinished last(model);
        QCoro::waitFor(sender.sendMany(
            {file.fileName()}, "127.0.0.1", model.port(), "Den", [](double) {}, *model.deviceKey(),
            true, identity));
        // Both the pairing and the file were asked about, in that order.
        QCOMPARE(asked, (QStringList{"pair", "file"}));
        QTRY_VERIFY(last.job && last.job->title == "b.txt");
        // Title and size come from the file: "bytes" is 5 bytes.
        QCOMPARE(last.job->totalBytes, std::optional<qint64>(5));
        QTRY_COMPARE(model.inbox().size(), 1);
        QFile received(model.inbox().first().path);
        QVERIFY(received.open(QIODevice::ReadOnly));
        QCOMPARE(received.readAll(), QByteArray("bytes"));
        QCOMPARE(model.inbox().first().from, QString("Den"));

        // Under "My devices only" the paired device's next send is not asked.
        QCoro::waitFor(model.setReceiveMode(ReceiveMode::known));
        QCoro::waitFor(sender.sendMany(
            {file.fileName()}, "127.0.0.1", model.port(), "Den", [](double) {}, *model.deviceKey(),
            true, identity));
        // No third question was asked, yet the file still arrives.
        QCOMPARE(asked.size(), 2);
        QTRY_COMPARE(model.inbox().size(), 2);
    }
};

int main(int argc, char* argv[]) {
    const ThrowawayProfile profile;
    QGuiApplication app(argc, argv);
    setApplicationNames();
    TestModelNetwork test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_modelnetwork.moc"
