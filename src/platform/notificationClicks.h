#pragma once

#include <QObject>

// Tells when the user clicks one of this app's desktop notifications, so the
// window can come back (it may be closed while the app receives in the background).
class NotificationClicks : public QObject {
    Q_OBJECT
public:
    explicit NotificationClicks(QObject* parent = nullptr);

    // Marks a notification the desktop returned this id for as ours.
    static void remember(uint id);

Q_SIGNALS:
    void clicked();

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
};
