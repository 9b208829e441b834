// The window loads with the Material style and its status line follows the model:
// "Starting…" until the device is advertised, then "This device: <name>".
#include "app/AppModel.h"
#include "app/AppModelBackend.h"
#include "app/PanelModel.h"
#include "app/exposeToQml.h"
#include "discovery/InProcessDnsSd.h"
#include "platform/SystemColorScheme.h"
#include "platform/applicationNames.h"
#include "platform/startDetached.h"
#include "throwawayProfile.h"
#include "ui/L.h"

#include <QColor>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusLineFollowsTheModel() {
        AppModelSetup setup;
        setup.dnsSd = std::make_shared<InProcessDnsSd>();
        // The first function supplies this device's name, "Studio PC", which the status line shows
        // once the device is advertised.
        setup.names = {[] { return std::optional<QString>(QStringLiteral("Studio PC")); },
                       [] { return QStringLiteral("studio"); }};
        // Outside the test namespace: no receiver.
        setup.receiving = false;
        AppModel model(std::move(setup));
        AppModelBackend backend(model);
        PanelModel panel(backend);
        SystemColorScheme scheme;
        exposeToQml(panel, scheme);
        QQmlApplicationEngine engine;
        engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
        // Exactly one root object, and it must be a window shown on screen.
        QCOMPARE(engine.rootObjects().size(), 1);
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->title(), QStringLiteral("Marshlight"));
        // Without a desktop session the light scheme is used.
        QVERIFY(!scheme.dark());
        // A light window colour: lightness above 200 out of 255.
        QVERIFY(window->color().lightness() > 200);

        auto* status = window->findChild<QObject*>(QStringLiteral("statusLine"));
        QVERIFY(status);
        const auto text = [status] { return status->property("text").toString(); };
        QCOMPARE(text(), QStringLiteral("Starting…"));

        // Starting loads the settings, but until an advertised name is set the line still reads
        // "Starting…".
        startDetached(model.start());
        QTRY_VERIFY(model.hasPrefs());
        QCOMPARE(text(), QStringLiteral("Starting…"));

        // The line shows this device's name, not the instance name it is advertised under.
        model.setAdvertisedName(QStringLiteral("Studio PC (2)"));
        QTRY_COMPARE(text(), QStringLiteral("This device: Studio PC"));

        QCoro::waitFor(model.setDeviceName(QStringLiteral("Attic")));
        QTRY_COMPARE(text(), QStringLiteral("This device: Attic"));

        // The German check runs only when German texts exist. The expected text is formatted from
        // the same key, and English is restored afterwards.
        if (!L::keys(QStringLiteral("de")).isEmpty()) {
            QCoro::waitFor(model.setLang(QStringLiteral("de")));
            QTRY_COMPARE(text(),
                         L::f(QStringLiteral("header.thisDevice"), {QStringLiteral("Attic")}));
            QVERIFY(text() != QStringLiteral("This device: Attic"));
            QCoro::waitFor(model.setLang(QStringLiteral("en")));
        }

        // Clearing the advertised name returns the line to its starting text.
        model.setAdvertisedName(QString());
        QTRY_COMPARE(text(), QStringLiteral("Starting…"));
    }
};

int main(int argc, char* argv[]) {
    const ThrowawayProfile profile;
    // Without a session bus there is no desktop session to ask for a colour scheme.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // An inherited theme setting could override the light scheme checked in the test.
    qunsetenv("QT_QUICK_CONTROLS_MATERIAL_THEME");
    QGuiApplication app(argc, argv);
    setApplicationNames();
    // The style is chosen before any QML engine is created.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
