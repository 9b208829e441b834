// The program with its window, receiving one transfer: it prints
// "listening PORT KEY" once it can receive, accepts the first request in its
// dialog as a person would, and when the reception has ended prints
// "received SECONDS FRAMES LONGEST_FRAME_GAP_MS" (from the acceptance on) and exits.
// Used by bench/window; run it in a throwaway HOME.
#include "app/WindowApp.h"
#include "platform/applicationNames.h"
#include "platform/memoryTuning.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>

namespace {

QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

int main(int argc, char* argv[]) {
    keepTransferBuffers();
    QGuiApplication app(argc, argv);
    setApplicationNames();
    QQuickStyle::setStyle(QStringLiteral("Material"));

    WindowApp windowApp;
    AppModel& model = windowApp.model();
    PanelModel& panel = windowApp.panel();
    auto* window = qobject_cast<QQuickWindow*>(windowApp.window());
    if (!window)
        return 1;

    QElapsedTimer clock;
    qint64 accepted = -1, lastFrame = -1, longestGap = 0;
    int frames = 0;
    bool announced = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        if (accepted < 0)
            return;
        const qint64 now = clock.elapsed();
        if (lastFrame >= 0)
            longestGap = std::max(longestGap, now - lastFrame);
        lastFrame = now;
        ++frames;
    });
    // Accept in the dialog once it is on screen.
    QObject::connect(&panel, &PanelModel::requestArrived, [&] {
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            QQuickItem* accept = findItem(window->contentItem(), QStringLiteral("acceptButton"));
            if (!accept)
                return;
            poll->deleteLater();
            clock.start();
            accepted = 0;
            QMetaObject::invokeMethod(accept, "clicked");
        });
        poll->start(10);
    });
    model.addListener([&] {
        if (!announced && model.port() > 0) {
            announced = true;
            std::printf("listening %d %s\n", model.port(),
                        qPrintable(model.deviceKey().value_or(QString())));
            std::fflush(stdout);
        }
        for (const TransferJob& job : model.jobs()) {
            if (job.outgoing || job.state == JobState::running || accepted < 0)
                continue;
            if (job.state == JobState::done)
                std::printf("received %.3f %d %lld\n", double(clock.elapsed()) / 1000.0, frames,
                            longestGap);
            else
                std::printf("failed %s\n", qPrintable(job.error.value_or(QString())));
            std::fflush(stdout);
            QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
            accepted = -1;
        }
    });
    return app.exec();
}
