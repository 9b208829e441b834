/*
 * Implements the receive command. runReceive parses options into ReceiveSettings, creates the
 * target folder and starts serve from the event loop. serve clears leftovers and loads an identity
 * unless --plain is given. It then builds a TransferServer whose accept callback either accepts
 * everything or asks one shared Prompter, and it prints a stdout line for listening and for each
 * received or failed transfer. The server pointer is shared with the termination handler through a
 * QPointer, so quitting can stop the server and cancel running receptions.
 */
#include "cli/advertising.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/prompter.h"
#include "cli/terminal.h"
#include "identity/Identity.h"
#include "platform/memoryTuning.h"
#include "platform/startDetached.h"
#include "protocol/TransferServer.h"
#include "ui/L.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <chrono>

using namespace std::chrono_literals;

namespace {

const char* const receiveUsage =
    "usage: marshlight-cli receive --dir DIR [--port N] [--plain] [--yes] [--name NAME]\n"
    "                             [--no-advertise]\n"
    "  advertises itself on the network under NAME (default: the device name)\n"
    "  and prints \"advertised NAME\" with the name in use, unless --no-advertise\n";

// Flushes after every line, so a program reading stdout through a pipe sees each event at once.
void printLine(const QString& line) {
    QTextStream out(stdout);
    out << line << '\n';
    out.flush();
}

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
    // The QPointer is null before serve has created the server, or once the server is deleted;
    // quitting then awaits nothing.
    if (TransferServer* server = *running) {
        co_await server->stop();
        co_await server->cancelAll();
    }
}

QCoro::Task<> serve(ReceiveSettings settings, std::shared_ptr<QPointer<TransferServer>> running) {
    try {
        co_await TransferServer::removeLeftovers(settings.dir);
        std::shared_ptr<Identity> identity;
        // With --plain no identity is loaded, so the listening line shows "-" for the fingerprint
        // and advertising gets no key.
        if (!settings.plain) {
            identity = co_await Identity::init(
                QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        }
        // One Prompter serves all requests, so simultaneous requests take turns on the terminal;
        // with --yes there is none.
        const auto prompter = settings.yes ? nullptr : std::make_shared<Prompter>();
        auto* server = new TransferServer(
            settings.dir, identity,
            [prompter](FileHeader header, std::optional<QString> fingerprint) -> QCoro::Task<bool> {
                // The lambda itself is not a coroutine and must return a task, so an immediately
                // invoked coroutine supplies the accepting answer.
                if (!prompter)
                    return []() -> QCoro::Task<bool> { co_return true; }();
                return prompter->ask({header.from, header.name, header.fileCount(), header.size,
                                      std::move(fingerprint), header.pair});
            },
            [](const QString&, const FileHeader&) {}, [](const QString&, double) {},
            [](const QString& id, const std::optional<QStringList>& paths,
               const std::optional<TransferError>& error) {
                // Received paths follow the id, tab-separated; a failure without an error prints
                // the id and an empty message.
                if (paths)
                    printLine(
                        QStringLiteral("received %1 %2").arg(id, paths->join(QLatin1Char('\t'))));
                else
                    printLine(
                        QStringLiteral("failed %1 %2").arg(id, error ? error->message : QString()));
            },
            qApp);
        *running = server;
        // Without --port the request is port 0; the printed and advertised port is the one start
        // returns.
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
        // A failure at any setup step, start included, ends the command with exit code 1.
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
        // A missing --dir, a port that is not a number from 0 to 65535, or any positional argument
        // prints only the usage and gives code 2.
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
    // The termination handler holds the same shared pointer that serve fills in later.
    quitOnTerminationSignals([running] { return stopReceiving(running); });
    // Started from the event loop, so that a failure can end it with exit().
    QTimer::singleShot(0, qApp, [settings, running] { startDetached(serve(settings, running)); });
    return QCoreApplication::exec();
}
