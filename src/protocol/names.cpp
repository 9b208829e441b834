/*
 * Turns names announced by another device into names the receive folder can hold. safeComponent
 * rejects a single component that some system could not store or would read as something else.
 * cleanedTopLevelName builds on it by replacing colons and control characters, trimming, and
 * prefixing "file_" where needed. uniquePath then finds a free spot, consulting both the disk and
 * a set of names already claimed, with numberedName supplying " 2", " 3" and so on.
 * hasLinkComponent separately checks that a path under the root passes through no link.
 */
#include "protocol/names.h"

#include <QFileInfo>
#include <QStringList>
#include <filesystem>

namespace {

bool isReservedDeviceName(const QString& component) {
    static const QSet<QString> reserved = {
        QStringLiteral("CON"),  QStringLiteral("PRN"),  QStringLiteral("AUX"),
        QStringLiteral("NUL"),  QStringLiteral("COM1"), QStringLiteral("COM2"),
        QStringLiteral("COM3"), QStringLiteral("COM4"), QStringLiteral("COM5"),
        QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"),
        QStringLiteral("COM9"), QStringLiteral("LPT1"), QStringLiteral("LPT2"),
        QStringLiteral("LPT3"), QStringLiteral("LPT4"), QStringLiteral("LPT5"),
        QStringLiteral("LPT6"), QStringLiteral("LPT7"), QStringLiteral("LPT8"),
        QStringLiteral("LPT9"),
    };
    // Only the part before the first dot counts and case is ignored, so "con.txt" and
    // "Lpt1.tar.gz" are reserved while "CONSOLE" is not.
    const qsizetype dot = component.indexOf(QLatin1Char('.'));
    return reserved.contains(component.left(dot < 0 ? component.size() : dot).toUpper());
}

// Anything at all at path, a dangling link included, makes the name taken.
bool occupied(const QString& path) {
    // The error-code overload lets a missing path read as free; any other error is thrown, because
    // then whether the name is taken is unknown.
    std::error_code error;
    const auto status =
        std::filesystem::symlink_status(std::filesystem::path(path.toStdU16String()), error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw std::filesystem::filesystem_error("cannot examine", path.toStdU16String(), error);
    // symlink_status does not follow links, so a dangling link still counts as existing.
    return std::filesystem::exists(status);
}

} // namespace

QString base(const QString& path) {
    // With no separator, lastIndexOf gives -1 and +1 keeps the whole string; "a/b\c.txt" gives
    // "b\c.txt", then "c.txt".
    const QString afterSlash = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return afterSlash.mid(afterSlash.lastIndexOf(QLatin1Char('\\')) + 1);
}

std::optional<QString> safeComponent(const QString& component) {
    if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
        return std::nullopt;
    for (const QChar c : component) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
            c.unicode() < 32 || c.unicode() == 127)
            return std::nullopt;
    }
    if (isReservedDeviceName(component))
        return std::nullopt;
    if (component.endsWith(QLatin1Char('.')) || component.endsWith(QLatin1Char(' ')))
        return std::nullopt;
    return component;
}

QString cleanedTopLevelName(const QString& announcedName) {
    QString name = base(announcedName);
    for (QChar& c : name) {
        if (c == QLatin1Char(':') || c.unicode() < 32 || c.unicode() == 127)
            c = QLatin1Char('_');
    }
    name = name.trimmed();
    if (name.isEmpty())
        return QStringLiteral("file");
    // A leading dot would make a hidden file, and the prefix rescues reserved names: "CON" becomes
    // "file_CON" and passes, while "x." still ends in a dot and falls through to "file".
    if (name.startsWith(QLatin1Char('.')) || !safeComponent(name))
        name = QStringLiteral("file_") + name;
    if (!safeComponent(name))
        return QStringLiteral("file");
    return name;
}

QString numberedName(const QString& name, int n) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot > 0 rather than >= 0, so a leading dot is not an extension: ".profile" gives ".profile
    // 2".
    const bool hasExtension = dot > 0;
    const QString stem = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    // Only the last dot splits: "a.tar.gz" with n 3 gives "a.tar 3.gz".
    return stem + QLatin1Char(' ') + QString::number(n) + extension;
}

QString uniquePath(const QString& path, const QSet<QString>& taken) {
    if (!taken.contains(path) && !occupied(path))
        return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // With no slash, lastIndexOf gives -1, so parent is empty and the whole path is the name.
    const QString parent = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    // No upper bound: the loop runs until a free name turns up, asking taken before the disk.
    for (int n = 2;; ++n) {
        const QString candidate = parent + numberedName(name, n);
        if (!taken.contains(candidate) && !occupied(candidate))
            return candidate;
    }
}

bool hasLinkComponent(const QString& root, const QString& path) {
    const QString prefix = root + QLatin1Char('/');
    if (!path.startsWith(prefix))
        return true;
    QString built = root;
    // Each prefix of the path is checked in turn, so a link in a middle folder is found as well as
    // one at the end; root itself is not checked.
    for (const QString& component : path.mid(prefix.size()).split(QLatin1Char('/'))) {
        // A path that climbs back up cannot be judged by its links alone.
        if (component.isEmpty() || component == QLatin1String(".") ||
            component == QLatin1String(".."))
            return true;
        built += QLatin1Char('/') + component;
        const QFileInfo info(built);
        if (info.isSymbolicLink() || info.isJunction())
            return true;
    }
    return false;
}
