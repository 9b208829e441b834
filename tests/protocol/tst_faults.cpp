// Faults from outside: processes killed mid-transfer, a full disk, a crowd of
// idle connections, and the command-line receiver and sender themselves.
#include "app/formatBytes.h"
#include "transferFixture.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <csignal>
#include <sys/resource.h>

namespace {

// Expected message for key in the current language. initTestCase sets that to the system default,
// the language the command-line programs use.
QString text(const char* key) {
    return L::t(QString::fromLatin1(key));
}

// Path of the command-line program under test. initTestCase fails when it is empty.
QString cli() {
    return qEnvironmentVariable("MARSHLIGHT_CLI");
}

// A marshlight-cli process with its own profile folder.
std::unique_ptr<QProcess> startCli(const QString& home, const QStringList& args) {
    // HOME and the XDG folders all point inside home, so the program keeps its settings and
    // identity there. Calls that reuse one home share that state. The process is only started;
    // callers wait on it themselves.
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("XDG_DATA_HOME", home + "/.local/share");
    environment.insert("XDG_CONFIG_HOME", home + "/.config");
    process->setProcessEnvironment(environment);
    process->start(cli(), args);
    return process;
}

// Starts a receiver and returns its port and key, read from its first line.
std::pair<quint16, QString> waitListening(QProcess& receiver) {
    // Expects a first stdout line of the form "listening <port> <key>". A timeout after 20 s or
    // any other shape gives port 0, which callers check. The key is "-" in plain mode and 64
    // characters otherwise, as the tests below expect. A port that fails to parse also gives 0.
    if (!QTest::qWaitFor([&] { return receiver.canReadLine(); }, 20000))
        return {0, {}};
    const QStringList words = QString::fromUtf8(receiver.readLine()).trimmed().split(' ');
    if (words.size() != 3 || words[0] != "listening")
        return {0, {}};
    return {words[1].toUShort(), words[2]};
}

// The size of the largest file anywhere below folder, hidden ones included.
qint64 largestBelow(const QString& folder) {
    qint64 largest = 0;
    // Hidden files count too, so the files that a running reception keeps in its hidden folder
    // show progress.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        largest = std::max(largest, it.fileInfo().size());
    }
    return largest;
}

// The peak memory of a running process, in KiB, from the system's account.
qint64 peakRssKiB(qint64 pid) {
    // Reads VmHWM, so it must be called while the process is still running. Example: "VmHWM:
    // 12345 kB" becomes "12345 kB" after mid(6) and trimming, and the first word gives 12345. The
    // result is -1 when the file or the line is missing.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Hidden entries of folder: what a reception left behind.
QStringList hiddenEntries(const QString& folder) {
    // entryList returns bare names, so a leading dot marks a hidden entry. An empty result means
    // nothing was left behind.
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
        .filter(QRegularExpression("^\\."));
}

// A connection that sends the start of a 1 MiB header a little at a time,
// never its last byte, and notes when the receiver closed it.
class Trickler : public QObject {
public:
    // from is an address other than the one the test connects to, so the receiver counts these as
    // connections from another device.
    Trickler(quint16 port, bool tls, const QHostAddress& from)
        : _socket(tls ? new QSslSocket(this) : new QTcpSocket(this)) {
        _clock.start();
        _socket->bind(from);
        connect(_socket, &QAbstractSocket::stateChanged, this,
                [this](QAbstractSocket::SocketState state) {
                    // Only the first drop to UnconnectedState is timed. closedAfter then stays at
                    // the milliseconds since construction.
                    if (state == QAbstractSocket::UnconnectedState && closedAfter < 0)
                        closedAfter = _clock.elapsed();
                });
        // Each flushed write triggers the next chunk, so sending is paced by how fast the receiver
        // reads.
        connect(_socket, &QIODevice::bytesWritten, this, &Trickler::more);
        if (auto* ssl = qobject_cast<QSslSocket*>(_socket)) {
            connect(ssl, &QSslSocket::sslErrors, ssl,
                    [ssl](const QList<QSslError>&) { ssl->ignoreSslErrors(); });
            connect(ssl, &QSslSocket::encrypted, this, &Trickler::begin);
            // Bound to an address, a socket only starts its handshake when told.
            connect(ssl, &QAbstractSocket::connected, ssl, &QSslSocket::startClientEncryption);
            ssl->connectToHost(QStringLiteral("127.0.0.1"), port);
        } else {
            connect(_socket, &QAbstractSocket::connected, this, &Trickler::begin);
            _socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        }
    }

    // -1 while the connection is still open.
    qint64 closedAfter = -1;

private:
    static constexpr qint64 headerLength = 1 << 20;

    void begin() {
        // Magic plus the four-byte big-endian length, the same layout framedJson writes,
        // announcing headerLength bytes of header.
        _socket->write(QByteArray("MRSH\x00\x10\x00\x00", 8));
        more();
    }
    void more() {
        // Writes only when the previous chunk has fully left, and stops one byte short, so the
        // header never completes.
        if (_socket->state() != QAbstractSocket::ConnectedState || _socket->bytesToWrite() > 0 ||
            _sent >= headerLength - 1)
            return;
        // Chunks are at most 16 KiB. 1 MiB minus one byte is 63 full chunks plus a last one of
        // 16383 bytes.
        const qint64 n = std::min<qint64>(16 << 10, headerLength - 1 - _sent);
        _sent += n;
        _socket->write(QByteArray(n, ' '));
    }

    QAbstractSocket* _socket;
    QElapsedTimer _clock;
    qint64 _sent = 0;
};

} // namespace

// Runs the command-line receiver and sender as separate processes, kills or signals them
// mid-transfer, and inspects what they leave in the receive folder.
class TestFaults : public QObject {
    Q_OBJECT

    QTemporaryDir _work;

    // A file of many GiB that takes no room: long enough to be cut anywhere.
    QString sparseFile() {
        // Made once and reused by every test that needs a long transfer.
        const QString path = _work.path() + "/sparse.bin";
        QFile file(path);
        if (!file.exists()) {
            // The qint64 cast keeps 32 << 30 from overflowing int. Extending an empty file with
            // resize writes no data, so on file systems with sparse files it uses no blocks.
            if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(32) << 30))
                qFatal("cannot make a sparse file");
        }
        return path;
    }

private Q_SLOTS:
    void initTestCase() {
        // The programs speak the system's language; so must the expected texts.
        L::setCurrent(L::systemDefault());
        QVERIFY(!cli().isEmpty());
        QVERIFY(_work.isValid());
        // A thousand connections at once need as many descriptors.
        rlimit limit;
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
        // Raises the soft limit to the hard one. Child processes inherit resource limits, so the
        // receiver started later gets the higher limit too.
        limit.rlim_cur = limit.rlim_max;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }

    // A neighbour opens a thousand connections that each trickle a 1 MiB
    // header and never finish it, while a real transfer runs: the transfer
    // arrives intact, the receiver's memory stays small, and every one of
    // those connections is closed within the header time limit.
    void headerFloodWhileATransferCompletes_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("TLS") << true;
    }
    void headerFloodWhileATransferCompletes() {
        QFETCH(bool, tls);
        QTemporaryDir saveDir;
        QTemporaryDir source;
        // 48 MiB of content, large enough that the transfer is still running while the flood goes
        // on.
        const QByteArray content = patterned(48 << 20, 7);
        writeFile(source.path() + "/real.bin", content);
        // --yes accepts without asking, which the prompt test below shows is needed. --plain drops
        // TLS for the plain row.
        QStringList receiveArgs = {"receive", "--dir", saveDir.path(), "--yes", "--no-advertise"};
        if (!tls)
            receiveArgs << "--plain";
        auto receiver = startCli(_work.path() + "/r", receiveArgs);
        const auto [port, key] = waitListening(*receiver);
        QVERIFY(port);

        std::vector<std::unique_ptr<Trickler>> flood;
        for (int i = 0; i < 1000; ++i)
            flood.push_back(std::make_unique<Trickler>(port, tls, QHostAddress("127.0.0.2")));
        // In the TLS row the sender checks the receiver against the key from its listening line
        // and uses an identity of its own.
        const Outcome sent = finish(FileSender(quickTimings())
                                        .sendMany(
                                            {source.path() + "/real.bin"}, "127.0.0.1", port, "T",
                                            [](double) {}, tls ? std::optional(key) : std::nullopt,
                                            true, tls ? newIdentity(_work.path() + "/s") : nullptr),
                                    60000);
        QVERIFY2(!sent.error, qPrintable(sent.error.value_or(QString())));
        QCOMPARE(treeOf(saveDir.path()).value("real.bin"), content);

        // The receiver's own limit is 10 s; a little more for a loaded machine.
        const auto allClosed = [&] {
            return std::all_of(flood.begin(), flood.end(),
                               [](const auto& t) { return t->closedAfter >= 0; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allClosed(), 15000);
        qint64 latest = 0;
        for (const auto& t : flood)
            latest = std::max(latest, t->closedAfter);
        // closedAfter is measured from each Trickler's construction, so this bounds the latest
        // close of all 1000.
        QVERIFY2(latest <= 13000, qPrintable(QString::number(latest)));
        // Read before SIGTERM, while the process and its proc entry still exist. 64 * 1024 KiB is
        // 64 MiB.
        const qint64 peak = peakRssKiB(receiver->processId());
        qInfo("receiver peak RSS %lld KiB, last flood connection closed after %lld ms", peak,
              latest);
        QVERIFY(peak > 0);
        QVERIFY2(peak <= 64 * 1024, qPrintable(QString::number(peak)));
        ::kill(pid_t(receiver->processId()), SIGTERM);
        QVERIFY(receiver->waitForFinished());
    }

    // Quitting the receiver during a reception removes what it wrote; the
    // sender sees the connection close.
    void quitDuringReceptionRemovesPartialFiles_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void quitDuringReceptionRemovesPartialFiles() {
        QFETCH(int, signal);
        QTemporaryDir saveDir;
        auto receiver = startCli(_work.path() + "/r", {"receive", "--dir", saveDir.path(),
                                                       "--plain", "--yes", "--no-advertise"});
        const auto [port, key] = waitListening(*receiver);
        QVERIFY(port);
        auto sender =
            startCli(_work.path() + "/s",
                     {"send", "--to", QStringLiteral("127.0.0.1:%1").arg(port), sparseFile()});
        // Waits until more than 8 MiB have been written, hidden partial files included, so the
        // signal lands during the reception.
        QTRY_VERIFY_WITH_TIMEOUT(largestBelow(saveDir.path()) > (8 << 20), 20000);
        ::kill(pid_t(receiver->processId()), signal);
        QVERIFY(receiver->waitForFinished(20000));
        QCOMPARE(receiver->exitStatus(), QProcess::NormalExit);
        QCOMPARE(receiver->exitCode(), 0);
        // treeOf lists hidden entries too, so an empty map means the partial folder was removed as
        // well.
        QCOMPARE(treeOf(saveDir.path()), (QMap<QString, QByteArray>{}));
        QVERIFY(sender->waitForFinished(20000));
        // Exit code 1 and the closed-connection message are how the sender reports the dropped
        // connection.
        QCOMPARE(sender->exitCode(), 1);
        QCOMPARE(QString::fromUtf8(sender->readAllStandardError()).trimmed(), text("err.closed"));
    }

    // The receiver is killed at random moments of a transfer: nothing in the
    // receive folder ever has a final name with incomplete content, and the
    // next start removes what was left.
    void killedReceiverLeavesNoHalfFiles_data() {
        QTest::addColumn<bool>("folder");
        QTest::newRow("large file") << false;
        QTest::newRow("1,000 files") << true;
    }
    void killedReceiverLeavesNoHalfFiles() {
        QFETCH(bool, folder);
        QTemporaryDir source;
        QString item;
        if (folder) {
            item = source.path() + "/tree";
            for (int i = 0; i < 1000; ++i) {
                writeFile(QStringLiteral("%1/d%2/f%3").arg(item).arg(i % 10).arg(i),
                          patterned(1 + (i * 7919) % (48 << 10), i));
            }
        } else {
            item = source.path() + "/big.bin";
            writeFile(item, patterned(96 << 20, 11));
        }
        // Only one of the two expectations is filled in, depending on the row.
        const auto expected = folder ? treeOf(item) : QMap<QString, QByteArray>();
        const QByteArray expectedFile =
            folder ? QByteArray() : treeOf(source.path()).value("big.bin");
        QTemporaryDir saveDir;
        const QString home = _work.path() + "/k";
        const QString finalPath = saveDir.path() + (folder ? "/tree" : "/big.bin");

        // Whatever has its final name is the whole item.
        const auto checkFinalNames = [&] {
            const QStringList visible =
                QDir(saveDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
            QVERIFY2(visible.isEmpty() || visible == QStringList{QFileInfo(finalPath).fileName()},
                     qPrintable(visible.join(", ")));
            if (folder && QFileInfo::exists(finalPath))
                QVERIFY(treeOf(finalPath) == expected);
            if (!folder && QFileInfo::exists(finalPath))
                QVERIFY(treeOf(saveDir.path()).value("big.bin") == expectedFile);
            // Removing the finished item makes each round start from an empty receive folder.
            QFile::remove(finalPath);
            QDir(finalPath).removeRecursively();
        };
        const auto startReceiver = [&] {
            return startCli(
                home, {"receive", "--dir", saveDir.path(), "--plain", "--yes", "--no-advertise"});
        };
        const auto sendOnce = [&](quint16 port) {
            return launch(FileSender(quickTimings())
                              .sendMany(
                                  {item}, "127.0.0.1", port, "T", [](double) {}, std::nullopt, true,
                                  nullptr));
        };

        // One whole run tells how long a transfer takes here.
        auto receiver = startReceiver();
        quint16 port = waitListening(*receiver).first;
        QVERIFY(port);
        QElapsedTimer clock;
        clock.start();
        auto sending = sendOnce(port);
        QVERIFY(QTest::qWaitFor([&] { return sending->done; }, 60000));
        QVERIFY2(!sending->error, qPrintable(sending->error.value_or(QString())));
        const qint64 whole = clock.elapsed();
        QVERIFY(QFileInfo::exists(finalPath));
        checkFinalNames();
        // The seed is logged so the kill points of a run can be drawn again.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("whole transfer %lld ms; kill points drawn with seed %u", whole, seed);
        QRandomGenerator random(seed);
        for (int round = 0; round < 10; ++round) {
            if (round > 0) {
                receiver = startReceiver();
                port = waitListening(*receiver).first;
                QVERIFY(port);
                // This start removed what the previous kill left.
                QCOMPARE(hiddenEntries(saveDir.path()), QStringList());
            }
            sending = sendOnce(port);
            // Kill points are uniform up to 120% of a whole run. For example, whole = 2000 gives a
            // wait of 0 to 2400 ms, so some kills fall after the transfer has finished.
            QTest::qWait(int(random.bounded(quint32(whole * 12 / 10 + 1))));
            receiver->kill();
            QVERIFY(receiver->waitForFinished());
            // The sender's outcome is not checked, since a late kill lets it succeed.
            QVERIFY(QTest::qWaitFor([&] { return sending->done; }, 20000));
            checkFinalNames();
            // A failing QVERIFY inside checkFinalNames returns only from the lambda, so the loop
            // stops here.
            if (QTest::currentTestFailed())
                return;
        }
        // One more start checks that the last kill's leftovers are removed as well.
        receiver = startReceiver();
        QVERIFY(waitListening(*receiver).first);
        QCOMPARE(hiddenEntries(saveDir.path()), QStringList());
        receiver->kill();
        QVERIFY(receiver->waitForFinished());
    }

    void killedSenderLeavesNothingBehind() {
        QTemporaryDir saveDir;
        auto receiver = startCli(_work.path() + "/r", {"receive", "--dir", saveDir.path(),
                                                       "--plain", "--yes", "--no-advertise"});
        const auto [port, key] = waitListening(*receiver);
        QVERIFY(port);
        // In plain mode the listening line carries "-" where a key would be.
        QCOMPARE(key, QStringLiteral("-"));
        auto sender =
            startCli(_work.path() + "/s",
                     {"send", "--to", QStringLiteral("127.0.0.1:%1").arg(port), sparseFile()});
        QTRY_VERIFY_WITH_TIMEOUT(largestBelow(saveDir.path()) > (8 << 20), 20000);
        sender->kill();
        QVERIFY(sender->waitForFinished());
        // The receiver reports the broken reception on one stdout line: "failed …" followed by the
        // closed-connection message.
        QTRY_VERIFY_WITH_TIMEOUT(receiver->canReadLine(), 20000);
        const QString line = QString::fromUtf8(receiver->readLine()).trimmed();
        QVERIFY2(line.startsWith("failed "), qPrintable(line));
        QVERIFY2(line.endsWith(" " + text("err.closed")), qPrintable(line));
        QVERIFY(treeOf(saveDir.path()).isEmpty());
        ::kill(pid_t(receiver->processId()), SIGTERM);
        QVERIFY(receiver->waitForFinished());
        QCOMPARE(receiver->exitStatus(), QProcess::NormalExit);
        QCOMPARE(receiver->exitCode(), 0);
    }

    void killedReceiverFailsTheSender_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("TLS") << true;
    }
    void killedReceiverFailsTheSender() {
        QFETCH(bool, tls);
        QTemporaryDir saveDir;
        // Unlike the other command-line receivers, this one runs without --no-advertise. The TLS
        // row needs the key from its listening line.
        QStringList receiveArgs = {"receive", "--dir", saveDir.path(), "--yes"};
        if (!tls)
            receiveArgs << "--plain";
        auto receiver = startCli(_work.path() + "/r", receiveArgs);
        const auto [port, key] = waitListening(*receiver);
        QVERIFY(port);
        QStringList sendArgs = {"send", "--to", QStringLiteral("127.0.0.1:%1").arg(port)};
        if (tls)
            sendArgs << "--key" << key;
        auto sender = startCli(_work.path() + "/s", sendArgs << sparseFile());
        QTRY_VERIFY_WITH_TIMEOUT(largestBelow(saveDir.path()) > (8 << 20), 20000);
        receiver->kill();
        QVERIFY(receiver->waitForFinished());
        QVERIFY(sender->waitForFinished(20000));
        QCOMPARE(sender->exitCode(), 1);
        QCOMPARE(QString::fromUtf8(sender->readAllStandardError()).trimmed(), text("err.closed"));
    }

    // The receive folder fills up in the middle of a transfer.
    void fullDiskFailsCleanly() {
        QTemporaryDir saveDir;
        QProcess mount;
        // A 2 MiB tmpfs over the receive folder. Mounting needs privileges, so the test is skipped
        // without them.
        mount.start("mount", {"-t", "tmpfs", "-o", "size=2m", "tmpfs", saveDir.path()});
        if (!mount.waitForFinished() || mount.exitCode() != 0)
            QSKIP("cannot mount a small file system here (not inside the test namespace?)");
        QTemporaryDir source;
        writeFile(source.path() + "/tree/fits.bin", patterned(1 << 20, 1));
        // The 1 MiB file fits but the 3 MiB one cannot, so the disk fills partway through the
        // tree.
        writeFile(source.path() + "/tree/too big.bin", patterned(3 << 20, 2));
        Receiver receiver(saveDir.path());
        const Outcome sent = finish(FileSender(quickTimings())
                                        .sendMany(
                                            {source.path() + "/tree"}, "127.0.0.1", receiver.port,
                                            "T", [](double) {}, std::nullopt, true, nullptr));
        QCOMPARE(sent.error, std::optional(text("err.closed")));
        QTRY_COMPARE(receiver.done.size(), 1);
        const auto error = receiver.done.first().error;
        QVERIFY(error);
        // The receiver's error carries the system's text for a full disk.
        QVERIFY2(error->contains(qt_error_string(ENOSPC)), qPrintable(*error));
        // Even the file that fit is gone, so a failed reception keeps nothing.
        QVERIFY(treeOf(saveDir.path()).isEmpty());
        QProcess::execute("umount", {saveDir.path()});
    }

    // Connections from another device that never say anything do not stand
    // in the way of a real one; beyond a few they are not even kept.
    void idleConnectionsDoNotBlock_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("TLS") << true;
    }
    void idleConnectionsDoNotBlock() {
        QFETCH(bool, tls);
        QTemporaryDir home;
        std::shared_ptr<const Identity> identity;
        if (tls)
            identity = newIdentity(home.path());
        QTemporaryDir source;
        QTemporaryDir saveDir;
        writeFile(source.path() + "/real.bin", patterned(5 << 20, 3));
        Receiver receiver(saveDir.path(), identity);
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 200; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(idle.back()->bind(QHostAddress("127.0.0.2")));
            idle.back()->connectToHost("127.0.0.1", receiver.port);
        }
        const auto stillOpen = [&] {
            return std::count_if(idle.begin(), idle.end(), [](const auto& s) {
                return s->state() == QAbstractSocket::ConnectedState;
            });
        };
        // Exactly four stay open; the receiver closes the rest.
        QTRY_COMPARE(stillOpen(), 4);
        const Outcome sent = finish(
            FileSender(quickTimings())
                .sendMany(
                    {source.path() + "/real.bin"}, "127.0.0.1", receiver.port, "T", [](double) {},
                    identity ? std::optional(identity->fingerprint()) : std::nullopt, true,
                    identity));
        QVERIFY2(!sent.error, qPrintable(sent.error.value_or(QString())));
        QCOMPARE(treeOf(saveDir.path()).value("real.bin"), patterned(5 << 20, 3));
        // The idle connections still open have not been reported yet.
        QCOMPARE(receiver.done.size(), 1);
        // Idle connections that end are failures of their own, not of the transfer.
        idle.clear();
        // Closing the four kept connections should give four more done entries, five in all. This
        // is checked only for plain connections.
        if (!tls)
            QTRY_COMPARE(receiver.done.size(), 5);
    }

    // The terminal asks; the answer typed decides.
    void cliAsksBeforeAccepting_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("yes") << QByteArray("y\n") << true;
        QTest::newRow("no") << QByteArray("n\n") << false;
        QTest::newRow("end of input") << QByteArray() << false;
    }
    void cliAsksBeforeAccepting() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, accepted);
        QTemporaryDir saveDir;
        QTemporaryDir source;
        writeFile(source.path() + "/asked.txt", "content");
        // The sending device's name, as set by its user.
        QSettings(_work.path() + "/s/.config/Marshlight/Marshlight.conf", QSettings::IniFormat)
            .setValue("deviceName", "Evil\x1b[2J name");
        auto receiver =
            startCli(_work.path() + "/r", {"receive", "--dir", saveDir.path(), "--no-advertise"});
        const auto [port, key] = waitListening(*receiver);
        QVERIFY(port);
        // A receiver that uses TLS prints a 64-character key.
        QCOMPARE(key.size(), 64);
        auto sender =
            startCli(_work.path() + "/s", {"send", "--to", QStringLiteral("127.0.0.1:%1").arg(port),
                                           "--key", key, source.path() + "/asked.txt"});
        QByteArray prompt;
        // stderr is gathered across polls, since the prompt can arrive in pieces.
        QTRY_VERIFY_WITH_TIMEOUT((prompt += receiver->readAllStandardError()).contains("[y/N]"),
                                 20000);
        // One item of 7 bytes, the length of "content".
        QVERIFY(prompt.contains(L::f("req.summary", {"1", formatBytes(7)}).toUtf8()));
        QVERIFY(prompt.contains("asked.txt"));
        // The sender's name reaches the terminal without its control characters.
        QVERIFY(prompt.contains("Evil?[2J name"));
        QVERIFY(!prompt.contains('\x1b'));
        receiver->write(answer);
        // Closing stdin gives the receiver end of input, which counts as declining.
        if (answer.isEmpty())
            receiver->closeWriteChannel();
        // The event loop must run for the answer to reach the receiver.
        QTRY_VERIFY_WITH_TIMEOUT(sender->state() == QProcess::NotRunning, 20000);
        QCOMPARE(sender->exitCode(), accepted ? 0 : 1);
        if (accepted) {
            QTRY_VERIFY(receiver->canReadLine());
            const QString line = QString::fromUtf8(receiver->readLine()).trimmed();
            QVERIFY2(line.startsWith("received ") &&
                         line.endsWith(" " + saveDir.path() + "/asked.txt"),
                     qPrintable(line));
            QCOMPARE(treeOf(saveDir.path()).value("asked.txt"), QByteArray("content"));
        } else {
            QCOMPARE(QString::fromUtf8(sender->readAllStandardError()).trimmed(),
                     text("err.declined"));
            QVERIFY(treeOf(saveDir.path()).isEmpty());
        }
        ::kill(pid_t(receiver->processId()), SIGINT);
        QVERIFY(receiver->waitForFinished());
        QCOMPARE(receiver->exitCode(), 0);
    }

    // Each row lacks something a command needs or adds an option it does not know.
    void cliRejectsBadArguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("receive without a folder") << QStringList{"receive"};
        QTest::newRow("receive with an unknown option")
            << QStringList{"receive", "--dir", "/tmp", "--bogus"};
        QTest::newRow("send without a destination") << QStringList{"send", "/tmp"};
        QTest::newRow("send without a port") << QStringList{"send", "--to", "127.0.0.1", "/tmp"};
        QTest::newRow("send without paths") << QStringList{"send", "--to", "127.0.0.1:5"};
    }
    void cliRejectsBadArguments() {
        QFETCH(QStringList, args);
        auto process = startCli(_work.path() + "/x", args);
        QVERIFY(process->waitForFinished());
        // Exit code 2, together with a usage text on stderr, marks a bad command line.
        QCOMPARE(process->exitCode(), 2);
        QVERIFY(process->readAllStandardError().contains("usage"));
    }
};

// A main without a GUI application; only the event loop and processes are needed.
QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
