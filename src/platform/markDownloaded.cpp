#include "platform/markDownloaded.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_LINUX)
#include <sys/xattr.h>
#endif

namespace {

#if defined(Q_OS_LINUX)
// The freedesktop attribute for where a downloaded file came from.
constexpr char originAttribute[] = "user.xdg.origin.url";
constexpr char originUrl[] = "marshlight://lan";
#endif

void markFile(const QString& path) {
#if defined(Q_OS_WIN)
    // The alternate data stream in which Windows keeps the security zone of a file.
    QFile zone(path + QStringLiteral(":Zone.Identifier"));
    if (zone.open(QIODevice::WriteOnly | QIODevice::Truncate))
        zone.write("[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=marshlight://lan\r\n");
#elif defined(Q_OS_LINUX)
    // lsetxattr so that a link swapped in meanwhile is never followed.
    lsetxattr(QFile::encodeName(path).constData(), originAttribute, originUrl, sizeof originUrl - 1,
              0);
#else
    Q_UNUSED(path);
#endif
}

} // namespace

void markDownloaded(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink())
        return;
    if (info.isFile()) {
        markFile(path);
        return;
    }
    if (!info.isDir())
        return;
    QDirIterator files(path, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        markFile(files.next());
}

void markOpenFileDownloaded(int descriptor) {
#if defined(Q_OS_LINUX)
    fsetxattr(descriptor, originAttribute, originUrl, sizeof originUrl - 1, 0);
#else
    Q_UNUSED(descriptor);
#endif
}
