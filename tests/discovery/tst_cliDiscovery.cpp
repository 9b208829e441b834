// The command-line front end on the network: receive advertises itself, send
// finds a receiver by its name.
#include "avahiTools.h"
#include "cliProcess.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

class TestCliDiscovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the test functions: every function below shares the "in" directory and the
    // note.txt file created here under the same home.
    void initTestCase() {
        if (!insideTestNamespace())
            QSKIP("needs the isolated namespace of scripts/netns-run");
        QVERIFY(home.isValid());
        QVERIFY(QDir().mkpath(home.filePath("in")));
        QFile file(home.filePath("note.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello over DNS-SD\n");
    }

    void receiveAdvertisesAndSendFindsIt() {
        AvahiBrowse avahi;
        Cli receiver(home.path(),
                     {"receive", "--dir", home.filePath("in"), "--yes", "--name", "Büro PC"});
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.lineStartingWith("advertised ").isEmpty(), 10000);
        // The advertised instance name is not the display name: "Büro PC" is expected to be
        // advertised as "B ro PC", while the n entry of the TXT record checked below keeps "Büro
        // PC" unchanged.
        QCOMPARE(receiver.lineStartingWith("advertised "), QString("advertised B ro PC"));
        // The listening line has three space-separated fields: the second is the port, compared
        // with the resolved port below, and the third is the key, expected as the k entry of the
        // TXT record.
        const QStringList listening = receiver.lineStartingWith("listening ").split(' ');
        QCOMPARE(listening.size(), 3);
        const QString key = listening[2];

        std::optional<BrowsedService> seen;
        // The assignment inside the condition keeps the last resolution, so seen is set once the
        // retry loop stops.
        QTRY_VERIFY_WITH_TIMEOUT((seen = avahi.resolved("B ro PC")).has_value(), 10000);
        QCOMPARE(QString::number(seen->port), listening[1]);
        // Compared as sets, so the order of the TXT entries does not matter; a receiver with a key
        // advertises v=5.
        QCOMPARE(QSet<QString>(seen->txt.begin(), seen->txt.end()),
                 QSet<QString>({"v=5", "n=Büro PC", "k=" + key}));

        // By display name, then by key: both over TLS with the advertised key. The
        // sender is another device: a device does not list itself.
        QTemporaryDir senderHome;
        for (const QString& to : {QString("Büro PC"), key}) {
            Cli sender(senderHome.path(), {"send", "--to", to, home.filePath("note.txt")});
            QVERIFY(sender.finished(20000));
            QCOMPARE(sender.process().exitCode(), 0);
        }
        // Two sends of the same note.txt are expected to leave two files in "in", so the second
        // delivery must not replace the first.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(home.filePath("in")).entryList(QDir::Files).size(), 2, 5000);
    }

    void sameNameTwiceEachReportsItsOwn() {
        AvahiBrowse avahi;
        QTemporaryDir other;
        QVERIFY(QDir().mkpath(other.filePath("in")));
        // The second receiver below uses a different home, so it acts as another device asking for
        // the same name.
        Cli first(home.path(), {"receive", "--dir", home.filePath("in"), "--name", "Twin"});
        QTRY_COMPARE_WITH_TIMEOUT(first.lineStartingWith("advertised "), QString("advertised Twin"),
                                  10000);
        Cli second(other.path(), {"receive", "--dir", other.filePath("in"), "--name", "Twin"});
        QTRY_VERIFY_WITH_TIMEOUT(!second.lineStartingWith("advertised ").isEmpty(), 10000);
        // mid(11) drops the 11 characters of "advertised " and keeps only the name the second
        // receiver was given.
        const QString renamed = second.lineStartingWith("advertised ").mid(11);
        QVERIFY(renamed != "Twin");
        QTRY_VERIFY_WITH_TIMEOUT(avahi.listed("Twin") && avahi.listed(renamed), 10000);
    }

    void noAdvertiseStaysHidden() {
        AvahiBrowse avahi;
        Cli receiver(home.path(), {"receive", "--dir", home.filePath("in"), "--name", "Hidden",
                                   "--no-advertise"});
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.lineStartingWith("listening ").isEmpty(), 10000);
        // After the listening line appears, wait a further 1.5 s so that an advertisement arriving
        // late would still be seen.
        QTest::qWait(1500);
        QVERIFY(receiver.lineStartingWith("advertised ").isEmpty());
        QVERIFY(!avahi.listed("Hidden"));
    }

    void sendToUnknownDeviceFails() {
        Cli sender(home.path(), {"send", "--to", "Nobody Here", home.filePath("note.txt")});
        QVERIFY(sender.finished(20000));
        QCOMPARE(sender.process().exitCode(), 1);
        QVERIFY(sender.process().readAllStandardError().contains("Nobody Here"));
    }

private:
    // Created once for the test object, so it lives through all test functions and is removed with
    // the object.
    QTemporaryDir home;
};

QTEST_GUILESS_MAIN(TestCliDiscovery)
#include "tst_cliDiscovery.moc"
