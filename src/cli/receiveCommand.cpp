#include "app/formatBytes.h"
#include "cli/advertising.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/printable.h"
#include "cli/terminal.h"
#include "identity/Identity.h"
#include "platform/memoryTuning.h"
#include "platform/startDetached.h"
#include "protocol/TransferServer.h"
#include "ui/L.h"
#include "ui/shortKey.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <chrono>
#include <deque>

using namespace std::chrono_literals;

namespace {

const char* const receiveUsage =
    "usage: marshlight-cli receive --dir DIR [--port N] [--plain] [--yes] [--name NAME]\n"
    "                             [--no-advertise]\n"
    "  advertises itself on the network under NAME (default: the device name)\n"
    "  and prints \"advertised NAME\" with the name in use, unless --no-advertise\n";

void printLine(const QString& line) {
    QTextStream out(stdout);
    out << line << '\n';
    out.flush();
}

// Asks on the terminal whether to accept a request, one request at a time,
// with the texts of the app's request dialog.
class Prompter {
public:
    QCoro::Task<bool> ask(FileHeader header, std::optional<QString> fingerprint) {
        if (_busy) {
            auto turn = std::make_shared<Wakeup>();
            _queue.push_back(turn);
            co_await turn->wait();
        }
        _busy = true;
        QTextStream err(stderr);
        err << L::f(QStringLiteral("req.title"), {printable(header.from, u'?')}) << '\n'
            << "  " << printable(header.name, u'?') << '\n'
            << "  "
            << L::f(QStringLiteral("req.summary"),
                    {QString::number(header.fileCount()), formatBytes(header.size)})
            << '\n'
            << "  "
            << (fingerprint ? L::f(QStringLiteral("req.key"), {shortKey(*fingerprint)})
                            : L::t(QStringLiteral("req.unencrypted")))
            << '\n'
            << L::t(QStringLiteral("req.accept")) << "? [y/N] ";
        err.flush();
        const auto answer = co_await _stdin.next(60s);
        const bool accepted = answer && answer->startsWith(QLatin1Char('y'), Qt::CaseInsensitive);
        err << (accepted ? "yes" : "no") << '\n';
        err.flush();
        _busy = false;
        if (!_queue.empty()) {
            // The next request in line takes over the terminal.
            _busy = true;
            _queue.front()->notify();
            _queue.pop_front();
        }
        co_return accepted;
    }

private:
    StdinLines _stdin;
    bool _busy = false;
    std::deque<std::shared_ptr<Wakeup>> _queue;
};

struct ReceiveSettings {
    QString dir;
    quint16 port = 0;
    bool plain = false;
    bool yes = false;
    bool advertise = true;
    QString name;
};

// Quitting during a reception removes what it wrote, as a failed transfer does.
QCoro::Task<> stopReceiving(std::shared_ptr<QPointer<TransferServer>> running) {
    if (TransferServer* server = *running) {
        co_await server->stop();
        co_await server->cancelAll();
    }
}

QCoro::Task<> serve(ReceiveSettings settings, std::shared_ptr<QPointer<TransferServer>> running) {
    try {
        co_await TransferServer::removeLeftovers(settings.dir);
        std::shared_ptr<Identity> identity;
        if (!settings.plain) {
            identity = co_await Identity::init(
                QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        }
        const auto prompter = settings.yes ? nullptr : std::make_shared<Prompter>();
        auto* server = new TransferServer(
            settings.dir, identity,
            [prompter](FileHeader header, std::optional<QString> fingerprint) -> QCoro::Task<bool> {
                if (!prompter)
                    return []() -> QCoro::Task<bool> { co_return true; }();
                return prompter->ask(std::move(header), std::move(fingerprint));
            },
            [](const QString&, const FileHeader&) {}, [](const QString&, double) {},
            [](const QString& id, const std::optional<QStringList>& paths,
               const std::optional<TransferError>& error) {
                if (paths)
                    printLine(
                        QStringLiteral("received %1 %2").arg(id, paths->join(QLatin1Char('\t'))));
                else
                    printLine(
                        QStringLiteral("failed %1 %2").arg(id, error ? error->message : QString()));
            },
            qApp);
        *running = server;
        const quint16 port = co_await server->start(settings.port);
        printLine(QStringLiteral("listening %1 %2")
                      .arg(port)
                      .arg(identity ? identity->fingerprint() : QStringLiteral("-")));
        if (settings.advertise) {
            startDetached(advertiseWhileRunning(settings.name, port,
                                                identity ? std::optional(identity->fingerprint())
                                                         : std::nullopt));
        }
    } catch (const std::exception& error) {
        QTextStream(stderr) << "marshlight-cli: " << error.what() << '\n';
        QCoreApplication::exit(1);
    }
}

} // namespace

int runReceive(const QStringList& args) {
    ReceiveSettings settings;
    try {
        const Options options = parseOptions(
            args, {QStringLiteral("--dir"), QStringLiteral("--port"), QStringLiteral("--name")},
            {QStringLiteral("--plain"), QStringLiteral("--yes"), QStringLiteral("--no-advertise")});
        settings.dir = options.value(QStringLiteral("--dir"));
        bool portOk = true;
        settings.port =
            options.value(QStringLiteral("--port"), QStringLiteral("0")).toUShort(&portOk);
        if (settings.dir.isEmpty() || !portOk || !options.positional.isEmpty())
            throw UsageError("");
        settings.plain = options.has(QStringLiteral("--plain"));
        settings.yes = options.has(QStringLiteral("--yes"));
        settings.advertise = !options.has(QStringLiteral("--no-advertise"));
        settings.name = options.value(QStringLiteral("--name"), storedDeviceName());
    } catch (const UsageError& error) {
        return reportUsageError(error, receiveUsage);
    }
    if (!QDir().mkpath(settings.dir)) {
        QTextStream(stderr) << "marshlight-cli: cannot create " << settings.dir << '\n';
        return 1;
    }
    L::setCurrent(L::systemDefault());
    keepTransferBuffers();
    const auto running = std::make_shared<QPointer<TransferServer>>();
    quitOnTerminationSignals([running] { return stopReceiving(running); });
    // Started from the event loop, so that a failure can end it with exit().
    QTimer::singleShot(0, qApp, [settings, running] { startDetached(serve(settings, running)); });
    return QCoreApplication::exec();
}
