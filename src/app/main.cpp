#include "app/InstanceServer.h"
#include "app/WindowApp.h"
#include "app/desktop/DesktopSession.h"
#include "app/desktop/singleInstance.h"
#include "app/windowGeometry.h"
#include "platform/applicationNames.h"
#include "platform/memoryTuning.h"
#include "platform/startDetached.h"
#include "platform/terminationSignals.h"

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

QCoro::Task<> quitWhenDone(QCoro::Task<> task, QEventLoop* loop) {
    try {
        co_await std::move(task);
    } catch (const std::exception&) {
        // Quitting was asked for; it happens anyway.
    }
    loop->quit();
}

// However the program was asked to quit: receptions still running are
// cancelled and remove what they wrote, waiting at most a couple of seconds.
void endReceptionsBeforeExit(AppModel& model) {
    QEventLoop loop;
    QTimer::singleShot(0, &loop,
                       [&] { startDetached(quitWhenDone(model.endReceptions(2s), &loop)); });
    loop.exec();
}

} // namespace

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

    // Before the window loads: it reads the files to send and the desktop settings.
    DesktopSession desktop;
    desktop.offerFiles(filesFromArguments(app.arguments()));
    qmlRegisterSingletonInstance("Marshlight", 1, 0, "Desktop", &desktop);

    WindowApp windowApp;
    QWindow* window = windowApp.window();
    if (!window)
        return 1;
    rememberGeometry(*window);
    desktop.setWindow(window);
    AppModel* model = &windowApp.model();
    QObject::connect(model, &AppModel::changed, &desktop, &DesktopSession::retranslate);
    instance.setHandler([model, &desktop](InstanceRequest request) {
        return answerDesktopRequest(std::move(request), model, &desktop);
    });
    quitOnTerminationSignals();
    const int code = app.exec();
    endReceptionsBeforeExit(*model);
    return code;
}
