#include "app/AppModel.h"
#include "app/AppModelBackend.h"
#include "app/InstanceServer.h"
#include "app/PanelModel.h"
#include "app/desktop/DesktopSession.h"
#include "app/desktop/singleInstance.h"
#include "app/exposeToQml.h"
#include "app/windowGeometry.h"
#include "discovery/AvahiDnsSd.h"
#include "platform/SystemColorScheme.h"
#include "platform/applicationNames.h"
#include "platform/memoryTuning.h"
#include "platform/startDetached.h"

#include <QApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

int main(int argc, char* argv[]) {
    keepTransferBuffers();
    // QApplication, not QGuiApplication: the tray icon and its menu are widgets.
    QApplication app(argc, argv);
    setApplicationNames();
    QGuiApplication::setDesktopFileName(desktopAppId());
    QGuiApplication::setWindowIcon(
        QIcon::fromTheme(desktopAppId(), QIcon(QStringLiteral(":/icons/marshlight.svg"))));

    // One instance per user profile: a later start hands its files to the first.
    InstanceServer instance;
    if (instance.claim() == InstanceServer::Claim::heldByOther) {
        // Started from the running loop, so that its exit() is not lost.
        QTimer::singleShot(0, &app, [files = filesFromArguments(app.arguments())] {
            startDetached(handOverAndQuit(files));
        });
        return app.exec();
    }

    QQuickStyle::setStyle(QStringLiteral("Material"));

    AppModelSetup setup;
    setup.dnsSd = std::make_shared<AvahiDnsSd>();
    AppModel model(std::move(setup));
    AppModelBackend backend(model);
    PanelModel panel(backend);
    SystemColorScheme scheme;
    DesktopSession desktop;
    desktop.offerFiles(filesFromArguments(app.arguments()));
    exposeToQml(panel, scheme);
    qmlRegisterSingletonInstance("Marshlight", 1, 0, "Desktop", &desktop);
    QObject::connect(&model, &AppModel::changed, &desktop, &DesktopSession::retranslate);
    instance.setHandler([&model, &desktop](InstanceRequest request) {
        return answerDesktopRequest(std::move(request), &model, &desktop);
    });
    // The window shows at once; it reads "Starting…" until the device is advertised.
    startDetached(model.start());

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    if (auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first())) {
        rememberGeometry(*window);
        desktop.setWindow(window);
    }
    return app.exec();
}
