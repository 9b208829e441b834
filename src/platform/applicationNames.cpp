/*
 * Sets the names Qt uses to place settings and per-user folders; the version and desktop id come
 * from build macros.
 */
#include "platform/applicationNames.h"

#include <QCoreApplication>

void setApplicationNames() {
    QCoreApplication::setOrganizationName(QStringLiteral("Marshlight"));
    QCoreApplication::setApplicationName(QStringLiteral("Marshlight"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MARSHLIGHT_VERSION));
}

QString desktopAppId() {
    return QStringLiteral(MARSHLIGHT_APP_ID);
}
