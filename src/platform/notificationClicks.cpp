/*
 * Watches the session D-Bus for the notification server's ActionInvoked signal (Linux only). It
 * emits clicked() when the default action fires for an id that remember() put into the one
 * process-wide set shared by every instance.
 */
#include "platform/notificationClicks.h"

#include <QSet>

#ifdef Q_OS_LINUX
#include <QDBusConnection>
#endif

namespace {

// Notification servers may send the signal to every client: only ours count.
QSet<uint>& ourNotifications() {
    static QSet<uint> ids;
    return ids;
}

} // namespace

NotificationClicks::NotificationClicks(QObject* parent)
    : QObject(parent) {
#ifdef Q_OS_LINUX
    QDBusConnection::sessionBus().connect(QStringLiteral("org.freedesktop.Notifications"),
                                          QStringLiteral("/org/freedesktop/Notifications"),
                                          QStringLiteral("org.freedesktop.Notifications"),
                                          QStringLiteral("ActionInvoked"), this,
                                          SLOT(actionInvoked(uint, QString)));
#endif
}

void NotificationClicks::remember(uint id) {
    ourNotifications().insert(id);
}

void NotificationClicks::actionInvoked(uint id, const QString& action) {
    // remove() both checks and forgets the id, so a notification gives at most one clicked().
    // Other actions leave its id in the set.
    if (action == QLatin1String("default") && ourNotifications().remove(id))
        emit clicked();
}
