/*
 * Works out the name to show for this machine. On Linux, computerName() reads PRETTY_HOSTNAME from
 * the machine-info file, parsed as one shell word, and falls back to the host name.
 * defaultDeviceName() then picks between that name, a fixed fallback text and a tidied host name,
 * asking through a ComputerNameSource so the queries can be swapped.
 */
#include "platform/computerName.h"

#include <QFile>
#include <QSysInfo>

namespace {

// One shell word: single quotes are literal, double quotes and bare text honour
// backslash escapes; an unquoted "#" after a blank starts a comment.
QString shellWord(const QString& text) {
    QString word;
    // The current quoting state decides how each character is read.
    enum class Quote { none, single, dbl } quote = Quote::none;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (quote) {
        case Quote::single:
            if (c == u'\'')
                quote = Quote::none;
            else
                word += c;
            break;
        // Inside double quotes a backslash escapes only ", \, $ and `; before any other character
        // it is kept as is.
        case Quote::dbl:
            if (c == u'"')
                quote = Quote::none;
            else if (c == u'\\' && i + 1 < text.size() &&
                     QStringLiteral("\"\\$`").contains(text.at(i + 1)))
                word += text.at(++i);
            else
                word += c;
            break;
        case Quote::none:
            if (c == u'\'')
                quote = Quote::single;
            else if (c == u'"')
                quote = Quote::dbl;
            else if (c == u'\\' && i + 1 < text.size())
                word += text.at(++i);
            else if (c.isSpace())
                return word;
            else
                word += c;
            break;
        }
    }
    return word;
}

} // namespace

QString prettyHostName(const QByteArray& machineInfo) {
    static const QString key = QStringLiteral("PRETTY_HOSTNAME");
    QString value;
    for (const QString& rawLine : QString::fromUtf8(machineInfo).split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        // Lines without "=" and lines for other keys are skipped; blanks around the key do not
        // matter.
        if (eq < 0 || line.left(eq).trimmed() != key)
            continue;
        value = shellWord(line.mid(eq + 1).trimmed()); // the last assignment wins
    }
    return value.trimmed();
}

std::optional<QString> computerName(const QString& machineInfoPath) {
#ifdef Q_OS_LINUX
    QFile machineInfo(machineInfoPath);
    // A missing file is not a failure and leads to the host name; only a file that exists but
    // cannot be opened gives nullopt.
    if (machineInfo.exists()) {
        if (!machineInfo.open(QIODevice::ReadOnly))
            return std::nullopt;
        if (const QString pretty = prettyHostName(machineInfo.readAll()); !pretty.isEmpty())
            return pretty;
    }
#else
    Q_UNUSED(machineInfoPath);
#endif
    // This is also reached when the file sets no pretty name or an empty one.
    return QSysInfo::machineHostName();
}

QString hostName() {
    return QSysInfo::machineHostName();
}

QString fallbackComputerName() {
#ifdef Q_OS_WIN
    return QStringLiteral("Windows PC");
#else
    return QStringLiteral("Linux PC");
#endif
}

QString defaultDeviceName(const ComputerNameSource& names) {
    // A query that succeeds with an empty name gives the fallback text, not the host name.
    if (const std::optional<QString> name = names.computerName())
        return name->isEmpty() ? fallbackComputerName() : *name;
    QString host = names.hostName();
    // Every ".local" anywhere in the name is removed, so my-laptop.local becomes my laptop.
    host.remove(QStringLiteral(".local"));
    host.replace(u'-', u' ');
    return host;
}
