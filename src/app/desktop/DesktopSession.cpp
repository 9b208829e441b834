#include "app/desktop/DesktopSession.h"

#include "app/desktop/TrayIcon.h"
#include "platform/autostart.h"
#include "platform/notificationClicks.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QWindow>

namespace {

const QString keepReceivingKey = QStringLiteral("keepReceiving");
const QString startAtLoginKey = QStringLiteral("startAtLogin");

// The store holds strings; anything but "true" is off.
bool storedFlag(const QString& key) {
    return QSettings().value(key).toString() == QLatin1String("true");
}

void storeFlag(const QString& key, bool on) {
    QSettings().setValue(key, on ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace

DesktopSession::DesktopSession(QObject* parent)
    : QObject(parent)
    , _notificationClicks(new NotificationClicks(this))
    , _keepReceiving(storedFlag(keepReceivingKey)) {
    // A request's notification opens the window, even when it was closed.
    connect(_notificationClicks, &NotificationClicks::clicked, this, &DesktopSession::activate);
    applyKeepReceiving();
}

DesktopSession::~DesktopSession() = default;

void DesktopSession::setWindow(QWindow* window) {
    _window = window;
}

void DesktopSession::setKeepReceiving(bool on) {
    if (on == _keepReceiving)
        return;
    _keepReceiving = on;
    storeFlag(keepReceivingKey, on);
    applyKeepReceiving();
    emit changed();
}

void DesktopSession::applyKeepReceiving() {
    // With the window closed the app goes on only when asked to, and then always
    // with an icon that brings the window back or quits.
    QGuiApplication::setQuitOnLastWindowClosed(!_keepReceiving);
    if (_keepReceiving && !_tray && QSystemTrayIcon::isSystemTrayAvailable()) {
        _tray = std::make_unique<TrayIcon>();
        connect(_tray.get(), &TrayIcon::openRequested, this, &DesktopSession::activate);
        connect(_tray.get(), &TrayIcon::quitRequested, qApp, &QCoreApplication::quit,
                Qt::QueuedConnection);
    }
    if (_tray)
        _tray->setVisible(_keepReceiving);
}

// What the autostart folder holds is the truth: the user may have removed the
// entry in the desktop's own settings.
bool DesktopSession::startAtLogin() const {
    return startsAtLogin();
}

void DesktopSession::setStartAtLogin(bool on) {
    if (on == startAtLogin())
        return;
    if (::setStartAtLogin(on, QCoreApplication::applicationFilePath()))
        storeFlag(startAtLoginKey, on);
    emit changed();
}

void DesktopSession::offerFiles(QStringList paths) {
    if (paths.isEmpty())
        return;
    _filesToSend = std::move(paths);
    emit filesToSendChanged();
}

void DesktopSession::clearFilesToSend() {
    if (_filesToSend.isEmpty())
        return;
    _filesToSend.clear();
    emit filesToSendChanged();
}

void DesktopSession::activate() {
    if (!_window)
        return;
    if (_window->visibility() == QWindow::Minimized)
        _window->showNormal();
    else
        _window->show();
    _window->raise();
    _window->requestActivate();
}

void DesktopSession::retranslate() {
    if (_tray)
        _tray->retranslate();
}
