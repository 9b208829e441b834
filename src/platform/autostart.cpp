/*
 * Reads, writes and removes the desktop's autostart entry for this app. autostartEntry() builds
 * the text, quoting the program path through execArgument(), and setStartAtLogin() writes it
 * through QSaveFile.
 */
#include "platform/autostart.h"

#include "platform/applicationNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// An Exec argument: quoted when it holds anything but plain characters, with
// the characters the format reserves escaped.
QString execArgument(QString argument) {
    // A single one of these characters forces the whole argument into double quotes.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    if (std::none_of(argument.begin(), argument.end(),
                     [](QChar c) { return reserved.contains(c); }))
        return argument;
    // For example, /opt/my app/run becomes "/opt/my app/run". The text a\b becomes a\\b in the
    // loop, and then a\\\\b after the doubling below.
    QString quoted;
    for (const QChar c : argument) {
        if (QStringLiteral("\"`$\\").contains(c))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Inside a value, every backslash is itself escaped once more.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    // A percent sign starts a field code in Exec, so a literal one is doubled: a%b becomes "a%%b".
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QString autostartEntryPath() {
    // $XDG_CONFIG_HOME/autostart, which is Qt's generic configuration folder.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + desktopAppId() + QStringLiteral(".desktop");
}

QString autostartEntry(const QString& program) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Marshlight\n"
                          "Icon=%1\n"
                          "Exec=%2\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(desktopAppId(), execArgument(program));
}

bool startsAtLogin() {
    return QFileInfo(autostartEntryPath()).isFile();
}

bool setStartAtLogin(bool on, const QString& program) {
    const QString path = autostartEntryPath();
    // Turning the entry off when no file exists counts as success.
    if (!on)
        return !QFileInfo::exists(path) || QFile::remove(path);
    // The autostart folder is created when missing; the empty QDir only supplies mkpath().
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(autostartEntry(program).toUtf8());
    // commit() fails when any write failed, and then the previous file stays in place.
    return file.commit();
}
