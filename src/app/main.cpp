#include "app/WindowApp.h"
#include "app/windowGeometry.h"
#include "platform/applicationNames.h"
#include "platform/memoryTuning.h"

#include <QGuiApplication>
#include <QQuickStyle>

int main(int argc, char* argv[]) {
    keepTransferBuffers();
    QGuiApplication app(argc, argv);
    setApplicationNames();
    QQuickStyle::setStyle(QStringLiteral("Material"));

    WindowApp windowApp;
    QWindow* window = windowApp.window();
    if (!window)
        return 1;
    rememberGeometry(*window);
    return app.exec();
}
