#include "app/AppModel.h"
#include "app/exposeToQml.h"
#include "discovery/AvahiDnsSd.h"
#include "platform/SystemColorScheme.h"
#include "platform/applicationNames.h"
#include "platform/memoryTuning.h"
#include "platform/startDetached.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>

int main(int argc, char* argv[]) {
    keepTransferBuffers();
    QGuiApplication app(argc, argv);
    setApplicationNames();
    QQuickStyle::setStyle(QStringLiteral("Material"));

    AppModelSetup setup;
    setup.dnsSd = std::make_shared<AvahiDnsSd>();
    AppModel model(std::move(setup));
    SystemColorScheme scheme;
    exposeToQml(model, scheme);
    // The window shows at once; it reads "Starting…" until the device is advertised.
    startDetached(model.start());

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    return app.exec();
}
