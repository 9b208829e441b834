// The colour scheme read from the desktop portal on a private session bus: the
// first reading, and every change the portal announces afterwards.
#include "platform/SystemColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

// Stands in for the desktop portal's settings interface. Values come wrapped
// twice, as the portal sends them.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Value that Read hands back for the appearance colour-scheme key. Each test sets it before it
    // makes a SystemColorScheme. The tests treat 1 as dark, and 0 and 2 as not dark.
    uint colorScheme = 0;
    // Counts every Read call, for any key, and is never reset. The second test therefore expects
    // 2: one read from each test's SystemColorScheme, since Qt Test runs the slots in the order
    // they are declared.
    int reads = 0;

public Q_SLOTS:
    // Exported as a D-Bus method by ExportAllSlots. Any group or key other than the colour scheme
    // gets an empty string, so the caller never finds a number there.
    QDBusVariant Read(const QString& group, const QString& key) {
        ++reads;
        if (group != QLatin1String("org.freedesktop.appearance") ||
            key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        // The outer QDBusVariant is the variant the reply carries. The inner one is the portal's
        // own wrapping, which the reader must unpack a second time.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
    }
};

} // namespace

// Runs a private dbus-daemon and publishes FakePortal on it under the portal's service name. It
// also points DBUS_SESSION_BUS_ADDRESS at that daemon, so each SystemColorScheme made afterwards
// talks to the fake.
class TestColorSchemePortal : public QObject {
    Q_OBJECT
    QProcess _bus;
    // Registered by address in initTestCase, so it must live as long as the bus registration does.
    FakePortal _portal;

    // The portal speaks over its own connection, as another process would.
    static QDBusConnection portalBus() { return QDBusConnection(QStringLiteral("portal")); }

    void announce(const QString& group, const QString& key, uint value) {
        // Unlike Read, the signal's value is wrapped only once; the arguments go in the order
        // group, key, value.
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        QVERIFY(portalBus().send(signal));
    }

private Q_SLOTS:
    void initTestCase() {
        // Cleared so the toolkit theme variable cannot fix the scheme and hide what the portal
        // says.
        qunsetenv("QT_QUICK_CONTROLS_MATERIAL_THEME");
        _bus.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")});
        // With --print-address the daemon writes its address as one line on stdout. The
        // environment variable must hold that address before any SystemColorScheme exists.
        QTRY_VERIFY(_bus.canReadLine());
        const QByteArray address = _bus.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QDBusConnection bus =
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("portal"));
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &_portal,
                                   QDBusConnection::ExportAllSlots));
    }

    void cleanupTestCase() {
        _bus.terminate();
        QTRY_VERIFY(_bus.state() == QProcess::NotRunning);
    }

    void readsAndFollowsThePortal() {
        _portal.colorScheme = 1; // prefer dark
        SystemColorScheme scheme;
        QSignalSpy changed(&scheme, &SystemColorScheme::darkChanged);
        // The first reading arrives on the event loop, so right after construction the scheme is
        // still light.
        QVERIFY(!scheme.dark());
        QTRY_VERIFY(scheme.dark());
        QCOMPARE(_portal.reads, 1);

        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
        QTRY_VERIFY(!scheme.dark());
        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
        QTRY_VERIFY(scheme.dark());
        // Three changes so far: light to dark on the first read, dark to light, then light to
        // dark.
        QCOMPARE(changed.count(), 3);

        // Other settings leave the scheme alone; "no preference" means light.
        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 0);
        announce(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 0);
        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
        QTRY_VERIFY(!scheme.dark());
        // Only the last announcement flips the scheme. A count of 4 shows that the two other
        // settings emitted nothing.
        QCOMPARE(changed.count(), 4);
    }

    void noPreferenceIsLight() {
        _portal.colorScheme = 0;
        SystemColorScheme scheme;
        QTRY_COMPARE(_portal.reads, 2);
        // Gives a late reply time to arrive, so a wrong switch to dark would be seen.
        QTest::qWait(50);
        QVERIFY(!scheme.dark());
    }
};

// Builds a main without a GUI application, since only D-Bus and the event loop are needed.
QTEST_GUILESS_MAIN(TestColorSchemePortal)
#include "tst_colorschemeportal.moc"
