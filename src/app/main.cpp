#include "app/AppModel.h"
#include "app/AppModelBackend.h"
#include "app/PanelModel.h"
#include "app/exposeToQml.h"
#include "app/windowGeometry.h"
#include "discovery/AvahiDnsSd.h"
#include "platform/SystemColorScheme.h"
#include "platform/applicationNames.h"
#include "platform/memoryTuning.h"
#include "platform/startDetached.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>

int main(int argc, char* argv[]) {
    keepTransferBuffers();
    QGuiApplication app(argc, argv);
    setApplicationNames();
    QQuickStyle::setStyle(QStringLiteral("Material"));

    AppModelSetup setup;
    setup.dnsSd = std::make_shared<AvahiDnsSd>();
    AppModel model(std::move(setup));
    AppModelBackend backend(model);
    PanelModel panel(backend);
    SystemColorScheme scheme;
    exposeToQml(panel, scheme);
    // The window shows at once; it reads "Starting…" until the device is advertised.
    startDetached(model.start());

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    if (auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first()))
        rememberGeometry(*window);
    return app.exec();
}
