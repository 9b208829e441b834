// Two devices, each with its own profile, running the application model
// without a window through the real commands and the namespace's Avahi daemon:
// pairing, sending, the receive modes and a replaced identity.
#include "avahiTools.h"
#include "cliProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

// The standard-error text a sender prints when the receiver's key no longer matches the one it
// stored. Every profile is set to "en" in initTestCase, so the English wording is what appears.
const QString errIdentityChanged =
    "This device's security key has changed — clear trusted devices in Settings to send again";
// What a sender reports when the receiver refuses. The test of mode "known" looks for it in the
// unknown device's errors.
const QString errDeclined = "The other device declined (or did not answer)";

using Result = CliResult;

// Starts one process with HOME set to home and waits up to timeoutMs. A process that does not
// finish leaves code at -1, so a QCOMPARE on code fails instead of hanging.
Result run(const QString& home, const QStringList& args, int timeoutMs = 30000) {
    return runCli(home, args, timeoutMs);
}

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run, so a failed comparison can be repeated.
    QRandomGenerator generator(8);
    for (char& byte : bytes)
        byte = char(generator.generate());
    return bytes;
}

// Everything in folder, hidden entries included.
QStringList entries(const QString& folder) {
    // Hidden and System make entries with a leading dot or of a special kind count too.
    // NoDotAndDotDot keeps "." and ".." out, so an untouched folder compares equal to its earlier
    // listing.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

} // namespace

// Slots run in declaration order and share the three profiles, so each depends on the ones before
// it. Pairing makes Beta and Alpha trusted, the first send leaves photo.raw in the inbox, and mode
// "known" stays set into the identity test.
class TestCliModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (!insideTestNamespace())
            QSKIP("needs the isolated namespace of scripts/netns-run");
        for (const auto& [home, name] :
             {std::pair{&alpha, "Alpha"}, {&beta, "Beta"}, {&gamma, "Gamma"}}) {
            QCOMPARE(run(home->path(), {"set", "name", name}).code, 0);
            QCOMPARE(run(home->path(), {"set", "lang", "en"}).code, 0);
        }
        QFile file(beta.filePath("photo.raw"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 3 * 1024 * 1024 + 17 = 3145745 bytes, not a round size. It is compared whole after the
        // transfer and again as the size the inbox lists.
        payload = randomBytes(3 * 1024 * 1024 + 17);
        file.write(payload);
    }

    void commandsThatAskAreInvisibleAndLeaveTheModeAlone() {
        // Browsing starts before the command, so any advertisement made while it runs would still
        // be listed.
        AvahiBrowse avahi;
        const Result devices = run(alpha.path(), {"devices", "--wait", "1"});
        QCOMPARE(devices.code, 0);
        QVERIFY(devices.lines.isEmpty());
        QVERIFY(!avahi.listed("Alpha"));
        // Code 2 comes from an invalid value or a missing name. Code 1 comes from a well-formed
        // request naming a device that is not trusted.
        QCOMPARE(run(alpha.path(), {"set", "mode", "sometimes"}).code, 2);
        QCOMPARE(run(alpha.path(), {"pair"}).code, 2);
        QCOMPARE(run(alpha.path(), {"remove", "Nobody"}).code, 1);
    }

    void pairingAskedAndAccepted() {
        // Without --yes, each request waits for an answer typed on this process's standard input.
        Cli alphaApp(alpha.path(), {"run"});
        // Waiting for the advertised line keeps Beta from browsing before Alpha is published.
        QTRY_COMPARE_WITH_TIMEOUT(alphaApp.lineStartingWith("advertised "),
                                  QString("advertised Alpha"), 10000);

        const Result nearby = run(beta.path(), {"nearby", "--wait", "2"});
        QCOMPARE(nearby.code, 0);
        QCOMPARE(nearby.lines.size(), 1);
        const QStringList fields = nearby.lines.first().split('\t');
        QCOMPARE(fields.size(), 2);
        QCOMPARE(fields[0], QString("Alpha"));
        const QString key = fields[1];
        // The key is printed as 64 characters.
        QCOMPARE(key.size(), 64);

        Cli pair(beta.path(), {"pair", "Alpha"});
        QTRY_VERIFY_WITH_TIMEOUT(!alphaApp.lineStartingWith("asked ").isEmpty(), 15000);
        const QStringList asked = alphaApp.lineStartingWith("asked ").split('\t');
        // The first field is not checked; the rest is the asker and the kind of request.
        QCOMPARE(asked.mid(1), (QStringList{"Beta", "pair"}));
        // The question for a person goes to standard error, the machine-readable line to standard
        // output.
        QVERIFY(alphaApp.errors().contains("Beta wants to add you as a device"));
        alphaApp.type("y\n");
        QVERIFY(pair.finished(15000));
        QCOMPARE(pair.exitCode(), 0);
        QCOMPARE(pair.lines(), QStringList{"added " + key + "\tAlpha"});

        // Each lists the other: Beta sees Alpha online; Alpha knows Beta, not running now.
        const Result betaDevices = run(beta.path(), {"devices", "--wait", "2"});
        // Alpha shows as online because its run is still alive in this scope.
        QCOMPARE(betaDevices.lines, QStringList{key + "\tAlpha\tonline"});
        const Result alphaDevices = run(alpha.path(), {"devices", "--wait", "1"});
        QCOMPARE(alphaDevices.lines.size(), 1);
        // Alpha's line starts with Beta's key, which the test never reads, so only the end is
        // checked.
        QVERIFY(alphaDevices.lines.first().endsWith("\tBeta\toffline"));
        // Once trusted, Alpha no longer appears under nearby.
        QCOMPARE(run(beta.path(), {"nearby", "--wait", "1"}).lines, QStringList{});
    }

    void sendArrivesAndIsInTheInbox() {
        // A fresh run is needed: the previous alphaApp was stopped when it left its scope.
        Cli alphaApp(alpha.path(), {"run"});
        QTRY_VERIFY_WITH_TIMEOUT(!alphaApp.lineStartingWith("advertised ").isEmpty(), 10000);
        Cli send(beta.path(), {"send", "--to", "Alpha", beta.filePath("photo.raw")});
        QTRY_VERIFY_WITH_TIMEOUT(!alphaApp.lineStartingWith("asked ").isEmpty(), 15000);
        QVERIFY(alphaApp.lineStartingWith("asked ").endsWith("\tBeta\tfile"));
        alphaApp.type("y\n");
        QVERIFY(send.finished(20000));
        QCOMPARE(send.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!alphaApp.lineStartingWith("inbox ").isEmpty(), 5000);
        // mid(6) drops the six characters of "inbox ".
        const QString path = alphaApp.lineStartingWith("inbox ").mid(6);
        // Received files land in a subfolder of Downloads inside the profile used as HOME.
        QCOMPARE(path, alpha.filePath("Downloads/Marshlight/photo.raw"));
        QFile received(path);
        QVERIFY(received.open(QIODevice::ReadOnly));
        QVERIFY(received.readAll() == payload);
        QVERIFY(alphaApp.lineStartingWith("done ").endsWith("\tphoto.raw"));

        const Result inbox = run(alpha.path(), {"inbox"});
        // Path, size in bytes and kind, tab-separated; here the size reads 3145745.
        QCOMPARE(inbox.lines,
                 QStringList{path + "\t" + QString::number(payload.size()) + "\tfile"});
    }

    // SIGTERM while a file arrives: what it wrote goes, the sender sees the close.
    void quittingMidReceptionLeavesNothing() {
        const QString inbox = alpha.filePath("Downloads/Marshlight");
        // Taken before sending, so the photo.raw already received does not count as a change.
        const QStringList before = entries(inbox);
        QFile big(beta.filePath("big.iso"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // 4 << 30 = 4294967296 bytes, far more than can arrive before the receiver is stopped.
        QVERIFY(big.resize(qint64(4) << 30)); // sparse: cheap to make and to read
        big.close();
        // --yes accepts without a prompt, so writing starts with nothing typed.
        Cli alphaApp(alpha.path(), {"run", "--yes"});
        QTRY_VERIFY_WITH_TIMEOUT(!alphaApp.lineStartingWith("advertised ").isEmpty(), 10000);
        Cli send(beta.path(), {"send", "--to", "Alpha", big.fileName()});
        QTRY_VERIFY_WITH_TIMEOUT(entries(inbox) != before, 15000);
        // Held mid-reception: the sender can neither finish nor go away meanwhile.
        const auto sender = pid_t(send.process().processId());
        QCOMPARE(::kill(sender, SIGSTOP), 0);
        // stop() sends SIGTERM and kills only after 5 s. The exit checks below tell a graceful end
        // from a kill.
        alphaApp.stop();
        ::kill(sender, SIGCONT);
        // A timeout of 0 only reads the spy, since stop() already waited for the end.
        QVERIFY(alphaApp.finished(0));
        QCOMPARE(alphaApp.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(alphaApp.exitCode(), 0);
        // The partly written file is gone again.
        QCOMPARE(entries(inbox), before);
        QVERIFY(send.finished(20000));
        QCOMPARE(send.exitCode(), 1);
        // Deletes the 4 GiB file so later tests do not send or list it.
        QVERIFY(big.remove());
    }

    void knownModeAcceptsMyDevicesAndRefusesOthersWithoutAsking() {
        QCOMPARE(run(alpha.path(), {"set", "mode", "known"}).code, 0);
        Cli alphaApp(alpha.path(), {"run"});
        QTRY_VERIFY_WITH_TIMEOUT(!alphaApp.lineStartingWith("advertised ").isEmpty(), 10000);

        const Result known =
            run(beta.path(), {"send", "--to", "Alpha", beta.filePath("photo.raw")});
        QCOMPARE(known.code, 0);
        const Result unknown =
            run(gamma.path(), {"send", "--to", "Alpha", beta.filePath("photo.raw")});
        QCOMPARE(unknown.code, 1);
        QVERIFY(unknown.errors.contains(errDeclined));
        QTRY_COMPARE_WITH_TIMEOUT(alphaApp.lineStartingWith("inbox ").mid(6),
                                  alpha.filePath("Downloads/Marshlight/photo 2.raw"), 5000);
        // No asked line means neither sender was put to the question.
        QVERIFY(alphaApp.lineStartingWith("asked ").isEmpty());
    }

    void aReplacedIdentityStopsSendingUntilRemoved() {
        const QString keyBefore = run(alpha.path(), {"id"}).lines.value(0);
        // The identity file is searched for anywhere in the profile, hidden folders included.
        QDirIterator files(alpha.path(), {"identity.json"}, QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        QVERIFY(files.hasNext());
        // Without the file, the next "id" creates a new key.
        QVERIFY(QFile::remove(files.next()));
        const QString keyAfter = run(alpha.path(), {"id"}).lines.value(0);
        QCOMPARE(keyAfter.size(), 64);
        QVERIFY(keyAfter != keyBefore);
        Cli alphaApp(alpha.path(), {"run", "--yes"});
        QTRY_VERIFY_WITH_TIMEOUT(!alphaApp.lineStartingWith("advertised ").isEmpty(), 10000);

        QElapsedTimer clock;
        clock.start();
        const Result refused =
            run(beta.path(), {"send", "--to", "Alpha", beta.filePath("photo.raw")});
        // Beta still holds Alpha's old key, so the send is refused.
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.errors.contains(errIdentityChanged), qPrintable(refused.errors));
        QVERIFY(alphaApp.lineStartingWith("done ").isEmpty());

        // Removing Alpha drops the stored key, and the next send stores the new one.
        QCOMPARE(run(beta.path(), {"remove", "Alpha"}).code, 0);
        // Alpha still knows Beta (mode "known"): accepted, and pinned afresh on Beta.
        const Result again =
            run(beta.path(), {"send", "--to", "Alpha", beta.filePath("photo.raw")});
        QCOMPARE(again.code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!alphaApp.lineStartingWith("done ").isEmpty(), 5000);
    }

    void offHidesTheDevice() {
        QCOMPARE(run(alpha.path(), {"set", "mode", "off"}).code, 0);
        AvahiBrowse avahi;
        Cli alphaApp(alpha.path(), {"run"});
        // A fixed wait, since with mode "off" there is no advertised line to wait for.
        QTest::qWait(2000);
        QVERIFY(!avahi.listed("Alpha"));
        QVERIFY(alphaApp.lineStartingWith("advertised ").isEmpty());
        const Result nearby = run(beta.path(), {"nearby", "--wait", "1"});
        QVERIFY(nearby.lines.isEmpty());
        // Leaves Alpha in mode "everyone" after the test.
        QCOMPARE(run(alpha.path(), {"set", "mode", "everyone"}).code, 0);
    }

private:
    // Each temporary folder is one device's HOME, removed with its contents when the test object
    // is destroyed.
    QTemporaryDir alpha;
    QTemporaryDir beta;
    QTemporaryDir gamma;
    QByteArray payload;
};

QTEST_GUILESS_MAIN(TestCliModel)
#include "tst_cliModel.moc"
