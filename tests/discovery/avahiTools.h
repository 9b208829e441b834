#pragma once

// Helpers that drive Avahi's own command-line tools from the tests, so our
// binding is checked against software we did not write. Only for tests that
// run inside scripts/netns-run, where the daemon is the namespace's own.
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <cctype>
#include <memory>
#include <optional>

// Whether this process runs inside the isolated namespace with its own daemon.
inline bool insideTestNamespace() {
    return qEnvironmentVariable("MARSHLIGHT_NETNS_INSIDE") == QLatin1String("1");
}

// Undoes the \DDD escapes of avahi-browse's parsable output.
inline QString unescapeAvahi(const QString& text) {
    QByteArray bytes;
    const QByteArray in = text.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && std::isdigit(uchar(in[i + 1]))) {
            bytes.append(char(in.mid(i + 1, 3).toInt()));
            i += 3;
        } else if (in[i] == '\\' && i + 1 < in.size()) {
            bytes.append(in[++i]);
        } else {
            bytes.append(in[i]);
        }
    }
    return QString::fromUtf8(bytes);
}

// One resolved line of `avahi-browse -rpt`.
struct BrowsedService {
    QString name;
    QString address;
    int port = 0;
    QStringList txt; // "key=value" entries, unescaped
};

// Runs a program to its end while the event loop keeps turning.
inline QByteArray runTool(const QString& program, const QStringList& args, int timeoutMs = 15000) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, args);
    if (!finished.wait(timeoutMs))
        process.kill();
    return process.readAll();
}

inline QList<BrowsedService> avahiBrowse() {
    QList<BrowsedService> found;
    const QByteArray out = runTool(QStringLiteral("avahi-browse"),
                                   {QStringLiteral("-rpt"), QStringLiteral("_marshlight._tcp")});
    for (const QString& line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("=;")))
            continue;
        const QStringList fields = line.split(QLatin1Char(';'));
        if (fields.size() < 10)
            continue;
        BrowsedService service;
        service.name = unescapeAvahi(fields[3]);
        service.address = fields[7];
        service.port = fields[8].toInt();
        // TXT entries are quoted and separated by spaces; ';' may occur inside.
        const QString txt = fields.mid(9).join(QLatin1Char(';'));
        qsizetype at = 0;
        while ((at = txt.indexOf(QLatin1Char('"'), at)) >= 0) {
            const qsizetype end = txt.indexOf(QLatin1Char('"'), at + 1);
            if (end < 0)
                break;
            service.txt.append(unescapeAvahi(txt.mid(at + 1, end - at - 1)));
            at = end + 1;
        }
        found.append(service);
    }
    return found;
}

// The instance as avahi-browse lists it, if it does.
inline std::optional<BrowsedService> browsed(const QString& name) {
    for (const BrowsedService& s : avahiBrowse()) {
        if (s.name == name)
            return s;
    }
    return std::nullopt;
}

// A service published by avahi-publish for as long as this object lives.
class AvahiPublish {
public:
    AvahiPublish(const QString& name, int port, const QStringList& txt, bool noFail = false) {
        _process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args;
        if (noFail)
            args << QStringLiteral("-f");
        args << QStringLiteral("-s") << name << QStringLiteral("_marshlight._tcp")
             << QString::number(port) << txt;
        _process.start(QStringLiteral("avahi-publish"), args);
    }
    ~AvahiPublish() { stop(); }

    // Waits until the daemon reports the service established.
    bool established(int timeoutMs = 10000) {
        return QTest::qWaitFor([this] { return _output().contains("Established under name"); },
                               timeoutMs);
    }

    void stop() {
        if (_process.state() == QProcess::NotRunning)
            return;
        QSignalSpy finished(&_process, &QProcess::finished);
        _process.terminate();
        if (!finished.wait(5000))
            _process.kill();
    }

private:
    QByteArray _output() {
        _seen += _process.readAll();
        return _seen;
    }

    QProcess _process;
    QByteArray _seen;
};
