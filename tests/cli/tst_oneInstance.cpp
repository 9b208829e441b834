// One instance per profile through the real programs and the namespace's Avahi
// daemon: a second `run` or window start does not advertise twice, and the
// commands that change something go to the instance that runs.
#include "avahiTools.h"
#include "cliProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString busy = "Marshlight is already running for this user; quit it first.";

using Result = CliResult;

Result run(const QString& home, const QStringList& args, int timeoutMs = 30000) {
    return runCli(home, args, timeoutMs);
}

} // namespace

class TestOneInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (!insideTestNamespace())
            QSKIP("needs the isolated namespace of scripts/netns-run");
        for (const auto& [home, name] : {std::pair{&alpha, "Alpha"}, {&beta, "Beta"}}) {
            QCOMPARE(run(home->path(), {"set", "name", name}).code, 0);
            QCOMPARE(run(home->path(), {"set", "lang", "en"}).code, 0);
        }
        QFile file(alpha.filePath("note.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("handed over\n");
    }

    // A second receiver under the same identity is refused before it advertises.
    void runHoldsTheProfile() {
        AvahiBrowse avahi;
        Cli first(alpha.path(), {"run"});
        QTRY_VERIFY_WITH_TIMEOUT(!first.lineStartingWith("advertised ").isEmpty(), 10000);
        const Result second = run(alpha.path(), {"run"}, 10000);
        QCOMPARE(second.code, 1);
        QVERIFY2(second.errors.trimmed().endsWith(busy), qPrintable(second.errors));
        QTRY_VERIFY_WITH_TIMEOUT(avahi.listed("Alpha"), 10000);
        QTest::qWait(1500);
        QVERIFY(!avahi.listed("Alpha #2"));
        QVERIFY(first.process().state() == QProcess::Running);
    }

    // A setter goes to the running instance, which re-advertises at once; a
    // failure comes back with its text and exit code.
    void commandsGoToTheRunningInstance() {
        Cli app(alpha.path(), {"run"});
        QTRY_VERIFY_WITH_TIMEOUT(!app.lineStartingWith("advertised ").isEmpty(), 10000);
        QCOMPARE(run(alpha.path(), {"set", "name", "Alpha Two"}).code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!app.lineStartingWith("advertised Alpha Two").isEmpty(), 10000);
        const Result remove = run(alpha.path(), {"remove", "Nobody"});
        QCOMPARE(remove.code, 1);
        QVERIFY(remove.errors.contains("\"Nobody\" is not one of my devices"));
        QCOMPARE(run(alpha.path(), {"set", "name", "Alpha"}).code, 0);
    }

    // The transfer is the running instance's job: it reports it as its own.
    void sendToDeviceIsTheRunningInstancesJob() {
        Cli receiver(beta.path(), {"run", "--yes"});
        Cli app(alpha.path(), {"run"});
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.lineStartingWith("advertised ").isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!app.lineStartingWith("advertised ").isEmpty(), 10000);
        const Result send = run(alpha.path(), {"send", "--to", "Beta", alpha.filePath("note.txt")});
        QCOMPARE(send.code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(app.lineStartingWith("done ").endsWith("\tnote.txt"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(beta.filePath("Downloads/Marshlight/note.txt")),
                                 5000);
    }

    // A second start of the window hands over and ends; one process, one
    // advertisement. The window's profile is also closed to `run`.
    void secondWindowStartHandsOver() {
        AvahiBrowse avahi;
        Cli first(alpha.path(), {}, QStringLiteral(MARSHLIGHT_APP));
        QTRY_VERIFY_WITH_TIMEOUT(avahi.listed("Alpha"), 15000);
        for (const QStringList& args : {QStringList{}, QStringList{alpha.filePath("note.txt")}}) {
            Cli second(alpha.path(), args, QStringLiteral(MARSHLIGHT_APP));
            QVERIFY2(second.process().waitForFinished(60000),
                     second.process().readAllStandardError().constData());
            QCOMPARE(second.process().exitCode(), 0);
        }
        const Result run2 = run(alpha.path(), {"run"}, 30000);
        QCOMPARE(run2.code, 1);
        QVERIFY2(run2.errors.trimmed().endsWith(busy), qPrintable(run2.errors));
        QTest::qWait(1500);
        QVERIFY(!avahi.listed("Alpha #2"));
        QVERIFY(first.process().state() == QProcess::Running);
    }

private:
    QTemporaryDir alpha;
    QTemporaryDir beta;
};

QTEST_GUILESS_MAIN(TestOneInstance)
#include "tst_oneInstance.moc"
