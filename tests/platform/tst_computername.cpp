// The computer name as Linux reports it: the pretty host name from machine-info
// when one is set, else the host name; none when the file cannot be read.
#include "platform/computerName.h"

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

class TestComputerName : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void prettyHostName_data() {
        QTest::addColumn<QByteArray>("machineInfo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("double quotes") << QByteArray("PRETTY_HOSTNAME=\"Lab Mac\"\n") << "Lab Mac";
        QTest::newRow("single quotes") << QByteArray("PRETTY_HOSTNAME='Ann\\'s'\n") << "Ann\\s";
        QTest::newRow("bare word") << QByteArray("PRETTY_HOSTNAME=Attic") << "Attic";
        QTest::newRow("escaped blank") << QByteArray("PRETTY_HOSTNAME=Lab\\ Mac") << "Lab Mac";
        QTest::newRow("escapes in double quotes")
            << QByteArray("PRETTY_HOSTNAME=\"Ann \\\"A\\\" \\\\ 1\"") << "Ann \"A\" \\ 1";
        QTest::newRow("UTF-8") << QByteArray("PRETTY_HOSTNAME=\"Zoë’s PC\"") << "Zoë’s PC";
        QTest::newRow("among other keys")
            << QByteArray(
                   "# comment\nICON_NAME=computer\nPRETTY_HOSTNAME=\"Den\"\nCHASSIS=desktop\n")
            << "Den";
        QTest::newRow("commented out") << QByteArray("#PRETTY_HOSTNAME=\"Den\"\n") << "";
        QTest::newRow("last assignment wins")
            << QByteArray("PRETTY_HOSTNAME=One\nPRETTY_HOSTNAME=Two\n") << "Two";
        QTest::newRow("similar key") << QByteArray("PRETTY_HOSTNAME_X=Den\n") << "";
        QTest::newRow("empty value") << QByteArray("PRETTY_HOSTNAME=\n") << "";
        QTest::newRow("blank value") << QByteArray("PRETTY_HOSTNAME=\"  \"\n") << "";
        QTest::newRow("empty file") << QByteArray() << "";
    }
    void prettyHostName() {
        QFETCH(QByteArray, machineInfo);
        QFETCH(QString, expected);
        QCOMPARE(::prettyHostName(machineInfo), expected);
    }

    void computerNameReadsMachineInfo() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("machine-info"));

        // No file: the host name.
        QCOMPARE(computerName(path), std::optional(QSysInfo::machineHostName()));

        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("PRETTY_HOSTNAME=\"Lab Mac\"\n");
        file.close();
        QCOMPARE(computerName(path), std::optional<QString>(QStringLiteral("Lab Mac")));

        // A file without a pretty name: the host name again.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("CHASSIS=laptop\n");
        file.close();
        QCOMPARE(computerName(path), std::optional(QSysInfo::machineHostName()));

        // A file that exists but cannot be read: the query fails. A folder in its
        // place is unreadable even for root.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("machine-info")));
        QCOMPARE(computerName(path), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestComputerName)
#include "tst_computername.moc"
