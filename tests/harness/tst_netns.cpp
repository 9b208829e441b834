// Proves that network tests run isolated: only loopback exists, and the
// namespace's own Avahi daemon answers on the system bus.
#include <QNetworkInterface>
#include <QTest>
#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

class TestNetns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyLoopbackExists() {
        const auto interfaces = QNetworkInterface::allInterfaces();
        // allInterfaces also lists interfaces that are down, so a count of one plus the loopback
        // and up flags means that loopback is the only interface and that it was brought up.
        QCOMPARE(interfaces.size(), 1);
        QVERIFY(interfaces.first().flags().testFlag(QNetworkInterface::IsLoopBack));
        QVERIFY(interfaces.first().flags().testFlag(QNetworkInterface::IsUp));
    }

    void avahiAnswers() {
        AvahiSimplePoll* poll = avahi_simple_poll_new();
        QVERIFY(poll);
        int error = 0;
        // With flags zero and no callback, creation fails when no daemon can be reached, and the
        // cause is left in error for the message below.
        AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0),
                                               nullptr, nullptr, &error);
        QVERIFY2(client, avahi_strerror(error));
        QVERIFY(avahi_client_get_version_string(client) != nullptr);
        avahi_client_free(client);
        avahi_simple_poll_free(poll);
    }
};

QTEST_GUILESS_MAIN(TestNetns)
#include "tst_netns.moc"
