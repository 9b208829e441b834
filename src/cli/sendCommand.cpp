#include "app/formatBytes.h"
#include "cli/advertising.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/peerLookup.h"
#include "cli/terminal.h"
#include "identity/Identity.h"
#include "platform/memoryTuning.h"
#include "platform/startDetached.h"
#include "protocol/FileSender.h"
#include "protocol/SendList.h"
#include "ui/L.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

const char* const sendUsage =
    "usage: marshlight-cli send --to HOST:PORT|DEVICE [--key KEY] [--no-handshake] PATH...\n"
    "  DEVICE (anything without a trailing \":PORT\") is a device's name, service name\n"
    "  or key: it is looked for on the network for up to 10 s, then sent to with the\n"
    "  key and protocol version it advertises\n";

struct SendSettings {
    QStringList paths;
    QString host;
    quint16 port = 0;
    std::optional<QString> key;
    bool handshake = true;
    std::optional<QString> device; // looked up on the network instead of host and port
};

// A one-line bar with speed and time left, redrawn at most ten times a second.
class ProgressBar {
public:
    explicit ProgressBar(qint64 total)
        : _total(total) {
        _clock.start();
    }

    void show(double fraction, bool last = false) {
        if (!last && _lastDraw >= 0 && _clock.elapsed() - _lastDraw < 100)
            return;
        _lastDraw = _clock.elapsed();
        const double seconds = std::max(_clock.elapsed(), qint64(1)) / 1000.0;
        const double bytes = fraction * double(_total);
        const double speed = bytes / seconds;
        const int width = 30;
        const int filled = int(fraction * width);
        QString bar = QString(filled, QLatin1Char('=')) + QString(width - filled, QLatin1Char(' '));
        QString left = QStringLiteral("--:--");
        if (speed > 0) {
            const auto remaining = qint64((double(_total) - bytes) / speed);
            left = QStringLiteral("%1:%2")
                       .arg(remaining / 60)
                       .arg(remaining % 60, 2, 10, QLatin1Char('0'));
        }
        QTextStream err(stderr);
        err << '\r' << '[' << bar << "] " << qRound(fraction * 100) << "%  "
            << formatBytes(qint64(speed)) << "/s  " << left << "   ";
        if (last)
            err << '\n';
        err.flush();
    }

private:
    qint64 _total;
    QElapsedTimer _clock;
    qint64 _lastDraw = -1;
};

QCoro::Task<> sendAll(SendSettings settings) {
    std::shared_ptr<ProgressBar> bar;
    try {
        if (settings.device) {
            const PeerTarget target = co_await lookUpPeer(*settings.device, 10s);
            settings.host = target.host;
            settings.port = target.port;
            if (!settings.key)
                settings.key = target.key;
            settings.handshake = settings.handshake && target.handshake;
        }
        std::shared_ptr<Identity> identity;
        if (settings.key) {
            identity = co_await Identity::init(
                QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        }
        if (stderrIsTerminal()) {
            const SendList listed = co_await listForSendingInBackground(settings.paths);
            bar = std::make_shared<ProgressBar>(listed.total());
        }
        co_await FileSender().sendMany(
            settings.paths, settings.host, settings.port, storedDeviceName(),
            [bar](double fraction) {
                if (bar)
                    bar->show(fraction);
            },
            settings.key, settings.handshake, identity);
        if (bar)
            bar->show(1.0, true);
        QCoreApplication::exit(0);
    } catch (const std::exception& error) {
        QTextStream err(stderr);
        if (bar)
            err << '\n';
        err << QString::fromUtf8(error.what()) << '\n';
        QCoreApplication::exit(1);
    }
}

} // namespace

int runSend(const QStringList& args) {
    SendSettings settings;
    try {
        const Options options =
            parseOptions(args, {QStringLiteral("--to"), QStringLiteral("--key")},
                         {QStringLiteral("--no-handshake")});
        const QString to = options.value(QStringLiteral("--to"));
        const qsizetype colon = to.lastIndexOf(QLatin1Char(':'));
        bool portOk = false;
        settings.port = to.mid(colon + 1).toUShort(&portOk);
        settings.host = to.left(colon);
        if (settings.host.startsWith(QLatin1Char('[')) && settings.host.endsWith(QLatin1Char(']')))
            settings.host = settings.host.mid(1, settings.host.size() - 2);
        if (!(colon > 0 && portOk && settings.port != 0)) {
            // Not HOST:PORT: a device to look for, unless it is a bare address.
            if (to.isEmpty() || !QHostAddress(to).isNull() || to.startsWith(QLatin1Char('[')))
                throw UsageError("");
            settings.device = to;
        }
        if (options.positional.isEmpty())
            throw UsageError("");
        if (options.values.contains(QStringLiteral("--key")))
            settings.key = options.value(QStringLiteral("--key")).toLower();
        settings.handshake = !options.has(QStringLiteral("--no-handshake"));
        for (QString path : options.positional) {
            // "folder/" names the folder itself.
            while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
                path.chop(1);
            settings.paths.append(path);
        }
    } catch (const UsageError& error) {
        return reportUsageError(error, sendUsage);
    }
    L::setCurrent(L::systemDefault());
    keepTransferBuffers();
    QTimer::singleShot(0, qApp, [settings] { startDetached(sendAll(settings)); });
    return QCoreApplication::exec();
}
