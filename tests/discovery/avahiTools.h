#pragma once

// Helpers that drive Avahi's own command-line tools from the tests, so our
// binding is checked against software we did not write. Only for tests that
// run inside scripts/netns-run, where the daemon is the namespace's own.
#include <QHash>
#include <QProcess>
#include <QSet>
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

// A running `avahi-browse -rp _marshlight._tcp`: what it lists right now.
// (One-shot listings wait a second each for the daemon's "all for now".)
class AvahiBrowse {
public:
    AvahiBrowse() {
        _process.start(QStringLiteral("avahi-browse"),
                       {QStringLiteral("-rp"), QStringLiteral("_marshlight._tcp")});
    }
    ~AvahiBrowse() {
        _process.kill();
        QSignalSpy(&_process, &QProcess::finished).wait(5000);
    }

    // Whether the instance is listed (found and not removed since).
    bool listed(const QString& name) {
        _read();
        return _present.contains(name);
    }
    // The instance's latest resolution while it is listed.
    std::optional<BrowsedService> resolved(const QString& name) {
        _read();
        if (!_present.contains(name) || !_resolved.contains(name))
            return std::nullopt;
        return _resolved.value(name);
    }

private:
    void _read() {
        while (_process.canReadLine())
            _parse(QString::fromUtf8(_process.readLine()).trimmed());
    }

    void _parse(const QString& line) {
        const QStringList fields = line.split(QLatin1Char(';'));
        if (fields.size() < 6)
            return;
        const QString name = unescapeAvahi(fields[3]);
        if (fields[0] == QLatin1String("+")) {
            _present.insert(name);
        } else if (fields[0] == QLatin1String("-")) {
            _present.remove(name);
            _resolved.remove(name);
        } else if (fields[0] == QLatin1String("=") && fields.size() >= 10) {
            BrowsedService service;
            service.name = name;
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
            _resolved.insert(name, service);
        }
    }

    QProcess _process;
    QSet<QString> _present;
    QHash<QString, BrowsedService> _resolved;
};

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
