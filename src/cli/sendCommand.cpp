/*
 * Implements the send command. The target is either a HOST:PORT, sent to directly, or a device
 * looked up by name. sendDirect runs FileSender itself. sendToDevice first hands the request to a
 * running app instance; otherwise it waits up to 10 s for the peer on a headless model and sends
 * through it. Both draw a ProgressBar on standard error only when that is a terminal, and both
 * return 1 on failure.
 */
#include "app/formatBytes.h"
#include "cli/advertising.h"
#include "cli/commands.h"
#include "cli/handOver.h"
#include "cli/headlessModel.h"
#include "cli/options.h"
#include "cli/terminal.h"
#include "identity/Identity.h"
#include "platform/memoryTuning.h"
#include "platform/startDetached.h"
#include "protocol/FileSender.h"
#include "protocol/SendList.h"
#include "ui/L.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

const char* const sendUsage =
    "usage: marshlight-cli send --to HOST:PORT [--key KEY] [--no-handshake] PATH...\n"
    "       marshlight-cli send --to DEVICE PATH...\n"
    "  DEVICE (anything without a trailing \":PORT\") is a device's name, service name\n"
    "  or key: it is looked for on the network for up to 10 s, then sent to as the\n"
    "  app sends, with the key it advertises, which must be the key pinned for its\n"
    "  name after an earlier send\n";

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
        // Draws within 100 ms of the previous one are skipped unless last is set; the first call
        // always draws because _lastDraw starts at -1.
        if (!last && _lastDraw >= 0 && _clock.elapsed() - _lastDraw < 100)
            return;
        _lastDraw = _clock.elapsed();
        // Elapsed time counts as at least 1 ms, so the speed never divides by zero.
        const double seconds = std::max(_clock.elapsed(), qint64(1)) / 1000.0;
        const double bytes = fraction * double(_total);
        const double speed = bytes / seconds;
        const int width = 30;
        // Fraction 0.5 fills 15 of 30 cells; 1.0 fills all 30.
        const int filled = int(fraction * width);
        QString bar = QString(filled, QLatin1Char('=')) + QString(width - filled, QLatin1Char(' '));
        QString left = QStringLiteral("--:--");
        if (speed > 0) {
            // Time left is the remaining bytes over the average speed so far, in whole seconds,
            // shown as minutes and two-digit seconds: 125 s becomes 2:05.
            const auto remaining = qint64((double(_total) - bytes) / speed);
            left = QStringLiteral("%1:%2")
                       .arg(remaining / 60)
                       .arg(remaining % 60, 2, 10, QLatin1Char('0'));
        }
        QTextStream err(stderr);
        // The leading carriage return redraws over the same line, and the trailing spaces cover
        // the end of a longer earlier draw.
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

QCoro::Task<int> sendDirect(SendSettings settings) {
    std::shared_ptr<ProgressBar> bar;
    try {
        std::shared_ptr<Identity> identity;
        if (settings.key) {
            identity = co_await Identity::init(
                QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        }
        // The paths are listed here only to give the bar its total, so no listing is done without
        // a terminal.
        if (stderrIsTerminal()) {
            const SendList listed = co_await listForSendingInBackground(settings.paths);
            bar = std::make_shared<ProgressBar>(listed.total());
        }
        // Named, not temporaries of the awaited call: g++ 12 may destroy those twice.
        const std::function<void(double)> progress = [bar](double fraction) {
            if (bar)
                bar->show(fraction);
        };
        const QString from = storedDeviceName();
        const FileSender sender;
        co_await sender.sendMany(settings.paths, settings.host, settings.port, from, progress,
                                 settings.key, settings.handshake, identity);
    } catch (const std::exception& error) {
        // The failure's own text, as the app's transfers list would show it.
        QTextStream err(stderr);
        // Ends the bar's line first, so the error text starts on its own line.
        if (bar)
            err << '\n';
        err << QString::fromUtf8(error.what()) << '\n';
        co_return 1;
    }
    // The final draw bypasses the 100 ms limit and ends the line at 100%.
    if (bar)
        bar->show(1.0, true);
    co_return 0;
}

// Sends the way the app does: the device's key must match the key pinned for its name.
QCoro::Task<int> sendToDevice(SendSettings settings) {
    // With the app running, the transfer shows in its window.
    InstanceRequest request;
    request.op = InstanceRequest::Op::sendTo;
    request.device = *settings.device;
    // The instance has its own working folder.
    for (const QString& path : settings.paths)
        request.paths << QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // A value means a running instance took the request and its code is the result; none means the
    // send happens here.
    if (const auto code = co_await handOverToInstance(request))
        co_return *code;
    const auto model = makeHeadlessModel(false);
    co_await model->start();
    AppModel* m = model.get();
    const QString device = *settings.device;
    // Named, not a temporary of the awaited call: g++ 12 may destroy those twice.
    const std::function<std::optional<Peer>()> pick = [m, device] {
        return peerNamed(m->peers(), device);
    };
    const auto peer = co_await waitForPeer(*model, pick, 10s);
    if (!peer) {
        throw std::runtime_error(
            QStringLiteral("no device \"%1\" found on the network").arg(device).toStdString());
    }
    const auto bar = stderrIsTerminal()
                         ? std::make_shared<ProgressBar>(listForSending(settings.paths).total())
                         : nullptr;
    if (bar) {
        // On each model change, the bar shows the progress of the running outgoing job.
        model->addListener([m, bar] {
            for (const TransferJob& job : m->jobs()) {
                if (job.outgoing && job.state == JobState::running)
                    bar->show(job.progress);
            }
        });
    }
    std::optional<QString> failure;
    // Records the error of a failed job; a failure without an error text still counts, because
    // failure then holds an empty string rather than none.
    QObject::connect(m, &AppModel::jobFinished, m, [&failure](const TransferJob& job) {
        if (job.state == JobState::failed)
            failure = job.error.value_or(QString());
    });
    co_await model->sendPaths(settings.paths, *peer);
    // The full bar is drawn only on success, so after a failure the error line follows a partial
    // bar.
    if (bar && !failure)
        bar->show(1.0, true);
    if (failure) {
        QTextStream err(stderr);
        if (bar)
            err << '\n';
        err << *failure << '\n';
        co_return 1;
    }
    co_return 0;
}

} // namespace

int runSend(const QStringList& args) {
    SendSettings settings;
    try {
        const Options options =
            parseOptions(args, {QStringLiteral("--to"), QStringLiteral("--key")},
                         {QStringLiteral("--no-handshake")});
        const QString to = options.value(QStringLiteral("--to"));
        // The last colon separates the port, so "[::1]:8080" gives host "[::1]" (brackets then
        // stripped to "::1") and port 8080.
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
        // A device send uses the key the device advertises, so --key or --no-handshake with a
        // device is refused with a message.
        if (settings.device && (options.values.contains(QStringLiteral("--key")) ||
                                options.has(QStringLiteral("--no-handshake"))))
            throw UsageError("--key and --no-handshake go with --to HOST:PORT");
        if (options.positional.isEmpty())
            throw UsageError("");
        if (options.values.contains(QStringLiteral("--key")))
            settings.key = options.value(QStringLiteral("--key")).toLower();
        settings.handshake = !options.has(QStringLiteral("--no-handshake"));
        for (QString path : options.positional) {
            // "folder/" names the folder itself.
            while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
                path.chop(1);
            // Trailing slashes are cut: "photos///" gives "photos", and "/" alone stays.
            settings.paths.append(path);
        }
    } catch (const UsageError& error) {
        return reportUsageError(error, sendUsage);
    }
    L::setCurrent(L::systemDefault());
    keepTransferBuffers();
    return runOnEventLoop(
        [settings] { return settings.device ? sendToDevice(settings) : sendDirect(settings); });
}
