#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestIdCommand : public QObject {
    Q_OBJECT

    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    static Run runId(const QString& home) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("MARSHLIGHT_CLI"), {QStringLiteral("id")});
        if (!process.waitForFinished(20000))
            process.kill();
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

private slots:
    void initTestCase() { QVERIFY(!qEnvironmentVariableIsEmpty("MARSHLIGHT_CLI")); }

    void printsTheSameKeyOnEveryRun() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const Run first = runId(home.path());
        QCOMPARE(first.exitCode, 0);
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}\n$"))
                     .match(QString::fromLatin1(first.out))
                     .hasMatch(),
                 first.out.constData());
        QVERIFY(first.err.isEmpty());

        QStringList files;
        for (QDirIterator it(home.path(), {QStringLiteral("identity.json")},
                             QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
             it.hasNext();)
            files << it.next();
        QCOMPARE(files.size(), 1);
        QVERIFY(files.first().contains(QStringLiteral("/Marshlight")));

        const Run second = runId(home.path());
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.out, first.out);
    }

    void failsWhenTheIdentityCannotBeWritten() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // A plain file where the folders should go: nobody, not even root, can create them.
        QFile blocker(home.filePath(QStringLiteral(".local")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Run run = runId(home.path());
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.isEmpty());
        QVERIFY(run.err.startsWith("marshlight-cli: "));
        QVERIFY(!run.err.contains("PRIVATE"));
    }
};

QTEST_GUILESS_MAIN(TestIdCommand)
#include "tst_idCommand.moc"
