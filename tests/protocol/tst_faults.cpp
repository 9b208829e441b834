// Faults from outside: processes killed mid-transfer, a full disk, a crowd of
// idle connections, and the command-line receiver and sender themselves.
#include "app/formatBytes.h"
#include "transferFixture.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <csignal>

namespace {

QString text(const char* key) {
    return L::t(QString::fromLatin1(key));
}

QString cli() {
    return qEnvironmentVariable("MARSHLIGHT_CLI");
}

// A marshlight-cli process with its own profile folder.
std::unique_ptr<QProcess> startCli(const QString& home, const QStringList& args) {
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
    if (!QTest::qWaitFor([&] { return receiver.canReadLine(); }, 20000))
        return {0, {}};
    const QStringList words = QString::fromUtf8(receiver.readLine()).trimmed().split(' ');
    if (words.size() != 3 || words[0] != "listening")
        return {0, {}};
    return {words[1].toUShort(), words[2]};
}

qint64 sizeOf(const QString& path) {
    return QFileInfo(path).size();
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

    QTemporaryDir _work;

    // A file of many GiB that takes no room: long enough to be cut anywhere.
    QString sparseFile() {
        const QString path = _work.path() + "/sparse.bin";
        QFile file(path);
        if (!file.exists()) {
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
    }

    void killedSenderLeavesNothingBehind() {
        QTemporaryDir saveDir;
        auto receiver = startCli(_work.path() + "/r", {"receive", "--dir", saveDir.path(),
                                                       "--plain", "--yes", "--no-advertise"});
        const auto [port, key] = waitListening(*receiver);
        QVERIFY(port);
        QCOMPARE(key, QStringLiteral("-"));
        auto sender =
            startCli(_work.path() + "/s",
                     {"send", "--to", QStringLiteral("127.0.0.1:%1").arg(port), sparseFile()});
        QTRY_VERIFY_WITH_TIMEOUT(sizeOf(saveDir.path() + "/sparse.bin") > (8 << 20), 20000);
        sender->kill();
        QVERIFY(sender->waitForFinished());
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
        QTRY_VERIFY_WITH_TIMEOUT(sizeOf(saveDir.path() + "/sparse.bin") > (8 << 20), 20000);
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
        mount.start("mount", {"-t", "tmpfs", "-o", "size=2m", "tmpfs", saveDir.path()});
        if (!mount.waitForFinished() || mount.exitCode() != 0)
            QSKIP("cannot mount a small file system here (not inside the test namespace?)");
        QTemporaryDir source;
        writeFile(source.path() + "/tree/fits.bin", patterned(1 << 20, 1));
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
        QVERIFY2(error->contains(qt_error_string(ENOSPC)), qPrintable(*error));
        QVERIFY(treeOf(saveDir.path()).isEmpty());
        QProcess::execute("umount", {saveDir.path()});
    }

    // Connections that never say anything do not stand in the way of a real one.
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
            idle.back()->connectToHost("127.0.0.1", receiver.port);
        }
        QTRY_VERIFY(std::all_of(idle.begin(), idle.end(), [](const auto& s) {
            return s->state() == QAbstractSocket::ConnectedState;
        }));
        const Outcome sent = finish(
            FileSender(quickTimings())
                .sendMany(
                    {source.path() + "/real.bin"}, "127.0.0.1", receiver.port, "T", [](double) {},
                    identity ? std::optional(identity->fingerprint()) : std::nullopt, true,
                    identity));
        QVERIFY2(!sent.error, qPrintable(sent.error.value_or(QString())));
        QCOMPARE(treeOf(saveDir.path()).value("real.bin"), patterned(5 << 20, 3));
        QCOMPARE(receiver.done.size(), 1);
        // Idle connections that end are failures of their own, not of the transfer.
        idle.clear();
        if (!tls)
            QTRY_COMPARE(receiver.done.size(), 201);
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
        QCOMPARE(key.size(), 64);
        auto sender =
            startCli(_work.path() + "/s", {"send", "--to", QStringLiteral("127.0.0.1:%1").arg(port),
                                           "--key", key, source.path() + "/asked.txt"});
        QByteArray prompt;
        QTRY_VERIFY_WITH_TIMEOUT((prompt += receiver->readAllStandardError()).contains("[y/N]"),
                                 20000);
        QVERIFY(prompt.contains(L::f("req.summary", {"1", formatBytes(7)}).toUtf8()));
        QVERIFY(prompt.contains("asked.txt"));
        // The sender's name reaches the terminal without its control characters.
        QVERIFY(prompt.contains("Evil?[2J name"));
        QVERIFY(!prompt.contains('\x1b'));
        receiver->write(answer);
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
        QCOMPARE(process->exitCode(), 2);
        QVERIFY(process->readAllStandardError().contains("usage"));
    }
};

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
