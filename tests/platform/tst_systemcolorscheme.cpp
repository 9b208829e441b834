// The colour scheme: fixed by the toolkit's theme variable, light without a desktop session.
#include "platform/SystemColorScheme.h"

#include <QTest>

class TestSystemColorScheme : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scheme_data() {
        QTest::addColumn<QByteArray>("theme");
        QTest::addColumn<bool>("dark");
        QTest::newRow("forced dark") << QByteArray("Dark") << true;
        QTest::newRow("forced dark, lower case") << QByteArray("dark") << true;
        QTest::newRow("forced light") << QByteArray("Light") << false;
        QTest::newRow("system, no session") << QByteArray("System") << false;
        QTest::newRow("unset, no session") << QByteArray() << false;
    }
    void scheme() {
        QFETCH(QByteArray, theme);
        QFETCH(bool, dark);
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (theme.isEmpty())
            qunsetenv("QT_QUICK_CONTROLS_MATERIAL_THEME");
        else
            qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", theme);

        SystemColorScheme scheme;
        QTest::qWait(50); // any reply from a session would arrive on the event loop
        QCOMPARE(scheme.dark(), dark);
    }
};

QTEST_MAIN(TestSystemColorScheme)
#include "tst_systemcolorscheme.moc"
