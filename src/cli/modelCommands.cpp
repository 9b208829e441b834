// The application model without a window: the whole app, its device list, pairing
// and settings, for headless machines and scripts.
#include "app/InstanceServer.h"
#include "app/answerModelRequest.h"
#include "cli/commands.h"
#include "cli/handOver.h"
#include "cli/headlessModel.h"
#include "cli/options.h"
#include "cli/printable.h"
#include "cli/prompter.h"
#include "cli/terminal.h"
#include "platform/memoryTuning.h"
#include "platform/startDetached.h"
#include "ui/L.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QSet>
#include <QTextStream>
#include <QTimer>
#include <chrono>

using namespace std::chrono_literals;

namespace {

// How long quitting waits for cancelled receptions to remove what they wrote.
constexpr auto quitLimit = 2s;

// Each usage text is passed to reportUsageError when parsing fails, and it states the line format
// the command prints, which scripts rely on.
const char* const runUsage =
    "usage: marshlight-cli run [--yes]\n"
    "  runs the whole application without a window until interrupted: receives by\n"
    "  the stored receive mode, advertises, browses and watches the saved devices.\n"
    "  Requests are asked on the terminal (--yes accepts them all). Prints, one per\n"
    "  event: advertised NAME / asked ID<TAB>FROM<TAB>file|pair / done ID<TAB>TITLE /\n"
    "  failed ID<TAB>TEXT / inbox PATH\n";
const char* const devicesUsage =
    "usage: marshlight-cli devices [--wait SECONDS]\n"
    "  browses for SECONDS (default 3), probes the saved devices once, then prints\n"
    "  one line per saved device: ID<TAB>NAME<TAB>online|offline\n";
const char* const nearbyUsage =
    "usage: marshlight-cli nearby [--wait SECONDS]\n"
    "  browses for SECONDS (default 3), then prints the devices that can be added:\n"
    "  NAME<TAB>KEY (\"-\" without key)\n";
const char* const pairUsage =
    "usage: marshlight-cli pair DEVICE [--wait SECONDS]\n"
    "  waits up to SECONDS (default 10) for DEVICE (a name, service name or key)\n"
    "  among the devices that can be added, adds it (asking it to pair when it can)\n"
    "  and prints: added ID<TAB>NAME\n";
const char* const removeUsage = "usage: marshlight-cli remove DEVICE\n"
                                "  forgets a saved device (its id or its name) and its keys\n";
const char* const setUsage = "usage: marshlight-cli set name NAME\n"
                             "       marshlight-cli set mode everyone|known|off\n"
                             "       marshlight-cli set lang CODE\n";
const char* const inboxUsage = "usage: marshlight-cli inbox\n"
                               "  prints the received files: PATH<TAB>SIZE<TAB>file|folder\n";

// Flushes after every line, so a program reading through a pipe sees each event as it happens
// rather than when a buffer fills.
void printLine(const QString& line) {
    QTextStream out(stdout);
    out << line << '\n';
    out.flush();
}

// Seconds given with --wait, else fallback.
std::chrono::milliseconds waitOption(const Options& options, double fallback) {
    // An absent --wait gives fallback. Text that is not a number, or a value below 0 or above
    // 86400 seconds, throws UsageError. For example, --wait 2.5 gives 2500 ms, and 0.0005
    // truncates to 0 ms.
    const QString text = options.value(QStringLiteral("--wait"));
    bool ok = true;
    const double seconds = text.isEmpty() ? fallback : text.toDouble(&ok);
    if (!ok || seconds < 0 || seconds > 24 * 3600)
        throw UsageError("--wait takes a number of seconds");
    return std::chrono::milliseconds(qint64(seconds * 1000));
}

// Parses args for a command that takes no positional arguments beyond `positional`.
Options parseFor(const QStringList& args, int positional, const QStringList& withValue = {},
                 const QStringList& flags = {}) {
    Options options = parseOptions(args, withValue, flags);
    // A wrong count of positional arguments throws a UsageError with no text of its own, leaving
    // the usage to explain.
    if (options.positional.size() != positional)
        throw UsageError("");
    return options;
}

int withUsage(const char* usage, const std::function<int()>& body) {
    try {
        // Only UsageError is caught here. Errors inside the command's coroutine are handled by
        // runOnEventLoop instead.
        return body();
    } catch (const UsageError& error) {
        return reportUsageError(error, usage);
    }
}

// Quitting during a reception removes what it wrote, as a failed transfer does.
QCoro::Task<> endReceptions(std::shared_ptr<QPointer<AppModel>> running) {
    // running holds a QPointer, so a model already deleted reads as null and nothing is awaited.
    if (AppModel* model = *running)
        co_await model->endReceptions(quitLimit);
}

// The whole application: prints its events until SIGINT or SIGTERM. instance
// holds the profile for it and serves the commands other processes hand over;
// running is set to the model.
QCoro::Task<int> runWithoutWindow(bool yes, InstanceServer* instance,
                                  std::shared_ptr<QPointer<AppModel>> running) {
    // Lives until the process ends, like the window's model.
    AppModel* model = makeHeadlessModel(true).release();
    // The model is released from its unique_ptr and parented to qApp; the aboutToQuit handler
    // below deletes it while the loop still runs.
    model->setParent(qApp);
    *running = model;
    // Requests handed over by other processes go to this model. An op the model does not handle,
    // such as activation, is answered as busy, because there is no window here.
    instance->setHandler([model](InstanceRequest request) -> QCoro::Task<InstanceReply> {
        const auto reply = co_await answerModelRequest(std::move(request), model);
        // Without a window there is nothing to bring to the front.
        co_return reply.value_or(InstanceReply{false, {}, L::t(QStringLiteral("instance.busy"))});
    });
    // Gone while the event loop still runs: its DNS-SD objects need the loop to let go.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [model] { delete model; });
    // With --yes there is no prompter, and every request is accepted without asking.
    const auto prompter = yes ? nullptr : std::make_shared<Prompter>();
    // asked keeps the ids already printed, and advertised the name printed last. The listener runs
    // on every model change, so each request is printed and answered once, and each name is
    // printed once.
    auto asked = std::make_shared<QSet<QString>>();
    auto advertised = std::make_shared<QString>();

    // Asks on the terminal unless --yes was given, then responds with the answer.
    const auto answer = [model, prompter](IncomingRequest request) -> QCoro::Task<> {
        bool accept = true;
        if (prompter) {
            const PromptedRequest shown{request.from, request.name, request.fileCount,
                                        request.size, request.key,  request.pair};
            accept = co_await prompter->ask(shown);
        }
        // Answered only while it is still pending: its time may have run out meanwhile.
        for (const IncomingRequest& pending : model->requests()) {
            if (pending.id == request.id) {
                model->respond(request.id, accept);
                break;
            }
        }
    };
    // The returned listener handle is not kept, so this listener stays for the model's whole life.
    model->addListener([model, asked, advertised, answer] {
        // Prints a name only when it is non-empty and new. When advertising stops, advertised is
        // cleared below, so the same name is printed again if it comes back.
        if (!model->advertisedName().isEmpty() && model->advertisedName() != *advertised) {
            *advertised = model->advertisedName();
            printLine(QStringLiteral("advertised ") + printable(*advertised));
        }
        const QList<IncomingRequest> requests = model->requests();
        for (const IncomingRequest& request : requests) {
            if (asked->contains(request.id))
                continue;
            asked->insert(request.id);
            printLine(QStringLiteral("asked %1\t%2\t%3")
                          .arg(request.id, printable(request.from),
                               request.pair ? QStringLiteral("pair") : QStringLiteral("file")));
            // Answered from the event loop, not from inside the model's notification.
            QTimer::singleShot(0, model, [answer, request] { startDetached(answer(request)); });
        }
        if (model->advertisedName().isEmpty())
            advertised->clear();
    });
    // Any finished job that is not done is printed as failed, with its error text or an empty one.
    QObject::connect(model, &AppModel::jobFinished, model, [](const TransferJob& job) {
        if (job.state == JobState::done)
            printLine(QStringLiteral("done %1\t%2").arg(job.id, printable(job.title)));
        else
            printLine(
                QStringLiteral("failed %1\t%2").arg(job.id, printable(job.error.value_or(""))));
    });
    QObject::connect(model, &AppModel::received, model, [](const InboxItem& item) {
        printLine(QStringLiteral("inbox ") + printable(item.path));
    });
    // Starts the model only after every listener and connection is in place, so no early event
    // goes unprinted.
    co_await model->start();
    // Runs until a termination signal ends the event loop.
    co_await QCoro::sleepFor(std::chrono::hours(24 * 365));
    // Reached only if the year-long sleep runs out first.
    co_return 0;
}

// Browses for wait with receiving off, then probes the saved devices once, so online and offline
// reflect this run, and prints one line per listed device.
QCoro::Task<int> listDevices(std::chrono::milliseconds wait) {
    const auto model = makeHeadlessModel(false);
    co_await model->start();
    co_await QCoro::sleepFor(wait);
    co_await model->probePresence();
    for (const QString& id : model->listedDevices()) {
        printLine(
            QStringLiteral("%1\t%2\t%3")
                .arg(printable(id), printable(model->displayName(id)),
                     model->isOnline(id) ? QStringLiteral("online") : QStringLiteral("offline")));
    }
    co_return 0;
}

QCoro::Task<int> listNearby(std::chrono::milliseconds wait) {
    const auto model = makeHeadlessModel(false);
    co_await model->start();
    co_await QCoro::sleepFor(wait);
    // A device without a key prints "-" in the key column.
    for (const Peer& peer : model->nearbyPeers()) {
        printLine(QStringLiteral("%1\t%2").arg(printable(peer.name),
                                               peer.key ? *peer.key : QStringLiteral("-")));
    }
    co_return 0;
}

// Prints the inbox straight after start, with no browsing wait, since no network state is needed.
QCoro::Task<int> listInbox() {
    const auto model = makeHeadlessModel(false);
    co_await model->start();
    for (const InboxItem& item : model->inbox()) {
        printLine(QStringLiteral("%1\t%2\t%3")
                      .arg(printable(item.path))
                      .arg(item.size)
                      .arg(item.isDir ? QStringLiteral("folder") : QStringLiteral("file")));
    }
    co_return 0;
}

} // namespace

// Claims the profile before anything else; when another process holds it, the command fails with
// exit code 1 instead of starting a second receiver.
int runApp(const QStringList& args) {
    return withUsage(runUsage, [&] {
        const bool yes =
            parseFor(args, 0, {}, {QStringLiteral("--yes")}).has(QStringLiteral("--yes"));
        // Two receivers under one identity would advertise it twice.
        auto* instance = new InstanceServer(qApp);
        if (instance->claim() == InstanceServer::Claim::heldByOther) {
            QTextStream(stderr) << L::t(QStringLiteral("instance.busy")) << '\n';
            return 1;
        }
        keepTransferBuffers();
        // running starts empty and is filled by runWithoutWindow. The termination callback reads
        // it through the shared pointer, so a signal that arrives before the model exists ends no
        // receptions.
        const auto running = std::make_shared<QPointer<AppModel>>();
        quitOnTerminationSignals([running] { return endReceptions(running); });
        // instance is parented to qApp, so the handler that runWithoutWindow sets on it stays
        // valid for the whole loop.
        return runOnEventLoop(
            [yes, instance, running] { return runWithoutWindow(yes, instance, running); });
    });
}

int runDevices(const QStringList& args) {
    return withUsage(devicesUsage, [&] {
        // Takes no positional arguments; the browsing wait defaults to 3 seconds.
        const auto wait = waitOption(parseFor(args, 0, {QStringLiteral("--wait")}), 3);
        return runOnEventLoop([wait] { return listDevices(wait); });
    });
}

int runNearby(const QStringList& args) {
    return withUsage(nearbyUsage, [&] {
        const auto wait = waitOption(parseFor(args, 0, {QStringLiteral("--wait")}), 3);
        return runOnEventLoop([wait] { return listNearby(wait); });
    });
}

int runPair(const QStringList& args) {
    return withUsage(pairUsage, [&] {
        // Takes exactly one positional argument, the device. The wait, 10 seconds by default, goes
        // into the request as milliseconds in text: --wait 2.5 gives value "2500".
        const Options options = parseFor(args, 1, {QStringLiteral("--wait")});
        const auto wait = waitOption(options, 10);
        InstanceRequest request;
        request.op = InstanceRequest::Op::pair;
        request.device = options.positional.first();
        request.value = QString::number(wait.count());
        return runOnEventLoop([request] { return runOneShot(request); });
    });
}

int runRemove(const QStringList& args) {
    return withUsage(removeUsage, [&] {
        InstanceRequest request;
        request.op = InstanceRequest::Op::remove;
        // Takes exactly one positional argument, the device's id or name.
        request.device = parseFor(args, 1).positional.first();
        return runOnEventLoop([request] { return runOneShot(request); });
    });
}

// Checks the value before handing anything over. A name needs non-space text, a mode must be one
// of the three mode names, and a language code must be one that L::languages lists. For example,
// "set mode sometimes" throws UsageError and runs nothing.
int runSet(const QStringList& args) {
    return withUsage(setUsage, [&] {
        const Options options = parseFor(args, 2);
        const QString what = options.positional.at(0);
        const QString value = options.positional.at(1);
        const QStringList modes = {receiveModeName(ReceiveMode::everyone),
                                   receiveModeName(ReceiveMode::known),
                                   receiveModeName(ReceiveMode::off)};
        bool knownLanguage = false;
        for (const L::Language& language : L::languages())
            knownLanguage = knownLanguage || language.code == value;
        const bool valid = (what == QLatin1String("name") && !value.trimmed().isEmpty()) ||
                           (what == QLatin1String("mode") && modes.contains(value)) ||
                           (what == QLatin1String("lang") && knownLanguage);
        if (!valid)
            throw UsageError("");
        InstanceRequest request;
        // The what has already been checked as valid, so anything that is neither name nor mode
        // can only be lang here.
        request.op = what == QLatin1String("name")   ? InstanceRequest::Op::setName
                     : what == QLatin1String("mode") ? InstanceRequest::Op::setMode
                                                     : InstanceRequest::Op::setLang;
        request.value = value;
        return runOnEventLoop([request] { return runOneShot(request); });
    });
}

int runInbox(const QStringList& args) {
    return withUsage(inboxUsage, [&] {
        // parseFor is called only for its check that no arguments were given; its result is not
        // used.
        parseFor(args, 0);
        return runOnEventLoop([] { return listInbox(); });
    });
}
