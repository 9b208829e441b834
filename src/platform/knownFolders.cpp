/*
 * Returns Qt's writable standard locations; the documents folder is named below app data and is
 * not created here.
 */
#include "platform/knownFolders.h"

#include <QStandardPaths>

QString downloadsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString applicationDocumentsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/documents");
}
