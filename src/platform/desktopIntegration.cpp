/*
 * Talks to the desktop over the session D-Bus on Linux. showInFileManager() asks the FileManager1
 * service to show the files selected and falls back to opening the first file's folder.
 * showDesktopNotification() sends a notification and hands the id the server returns to
 * NotificationClicks::remember(). On other platforms, showing files only opens a folder and
 * notifications do nothing.
 */
#include "platform/desktopIntegration.h"

#include "platform/notificationClicks.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#ifdef Q_OS_LINUX
#include <QCoro/QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#endif

namespace {

void openContainingFolder(const QString& file) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}

} // namespace

#ifdef Q_OS_LINUX

QCoro::Task<> showInFileManager(QStringList files) {
    if (files.isEmpty())
        co_return;
    QStringList uris;
    for (const QString& file : files)
        uris << QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // The second argument is the startup id, left empty here.
        call << uris << QString();
        const QDBusMessage reply = co_await bus.asyncCall(call, 5000);
        // An error reply, including a timeout after 5000 ms, and a missing session bus both fall
        // through to opening the folder.
        if (reply.type() == QDBusMessage::ReplyMessage)
            co_return;
    }
    openContainingFolder(files.first());
}

QCoro::Task<> showDesktopNotification(QString title, QString body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The desktop-entry hint ties the notification to the app's desktop file.
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue<uchar>(2)},
                            {QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()}};
    // The default action: clicking the notification brings the window back.
    call << QGuiApplication::applicationDisplayName() << uint(0) << QString() << title << body
         << QStringList{QStringLiteral("default"), QString()} << hints << int(60000);
    // An unanswered notification changes nothing.
    const QDBusMessage reply = co_await bus.asyncCall(call, 5000);
    // The first reply argument is the id the server gave the notification, kept so a later click
    // can be matched to it.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        NotificationClicks::remember(reply.arguments().constFirst().toUInt());
}

#else

QCoro::Task<> showInFileManager(QStringList files) {
    // Only the first file's folder is opened, and nothing is selected in it.
    if (!files.isEmpty())
        openContainingFolder(files.first());
    co_return;
}

QCoro::Task<> showDesktopNotification(QString, QString) {
    co_return;
}

#endif
