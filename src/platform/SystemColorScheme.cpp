/*
 * Tracks whether the desktop prefers a dark appearance. The constructor either fixes the answer
 * from an environment variable or starts follow(). On Linux, follow() subscribes to the portal's
 * SettingChanged signal before it reads the current value, so a change in between is not missed.
 * Elsewhere it reads the palette once. Every path goes through setDark(), which emits darkChanged
 * only when the value really changes.
 */
#include "platform/SystemColorScheme.h"

#include "platform/startDetached.h"

#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

#ifdef Q_OS_LINUX
#include <QCoro/QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#endif

namespace {

#ifdef Q_OS_LINUX
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants; 1 means "prefer dark".
bool prefersDark(QVariant value) {
    // A value wrapped once or twice is unwrapped until it is plain. Anything that toUInt() cannot
    // read as 1 counts as light.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.toUInt() == 1;
}
#endif

} // namespace

SystemColorScheme::SystemColorScheme(QObject* parent)
    : QObject(parent) {
    // Lower-casing lets "Dark" or "DARK" match. Any other value, or no value, falls through to
    // following the system.
    const QByteArray forced = qgetenv("QT_QUICK_CONTROLS_MATERIAL_THEME").toLower();
    if (forced == "dark" || forced == "light") {
        _dark = forced == "dark";
        return;
    }
    // The constructor returns before any answer arrives, so dark() reports false until setDark()
    // runs.
    startDetached(follow());
}

void SystemColorScheme::setDark(bool dark) {
    if (dark == _dark)
        return;
    _dark = dark;
    Q_EMIT darkChanged();
}

#ifdef Q_OS_LINUX

QCoro::Task<> SystemColorScheme::follow() {
    // The object may be destroyed while the coroutine waits for the reply; the QPointer turns null
    // then, whereas this would dangle.
    const QPointer<SystemColorScheme> self(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return; // no desktop session: stay light
    // The slot's argument type is found by name, so it must be registered first.
    qRegisterMetaType<QDBusVariant>();
    bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings,
                                                       QStringLiteral("Read"));
    read << appearance << colorScheme;
    // On a timeout after 3000 ms the reply is an error, so the current value stays, but later
    // change signals still apply.
    const QDBusMessage reply = co_await bus.asyncCall(read, 3000);
    if (!self || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return;
    setDark(prefersDark(reply.arguments().first()));
}

void SystemColorScheme::onSettingChanged(const QString& group, const QString& key,
                                         const QDBusVariant& value) {
    // Other keys, or other groups, that arrive on the same signal are ignored.
    if (group == appearance && key == colorScheme)
        setDark(prefersDark(value.variant()));
}

#else

// Elsewhere the platform's own palette already follows the system setting.
QCoro::Task<> SystemColorScheme::follow() {
    // Qt lightness runs from 0 to 255, so a window colour of lightness 40 means dark.
    setDark(QGuiApplication::palette().color(QPalette::Window).lightness() < 128);
    co_return;
}

// An empty body keeps the slot present on every platform.
void SystemColorScheme::onSettingChanged(const QString&, const QString&, const QDBusVariant&) {}

#endif
