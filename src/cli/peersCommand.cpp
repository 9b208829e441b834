/*
 * Implements the peers command, which browses for devices for a set time and prints one
 * tab-separated line per device. Without --follow, all lines are printed at the end; with it, a
 * line is printed each time a device appears or changes. runPeers checks the arguments and starts
 * listPeersAndExit from the event loop. That coroutine awaits PeerWatch and ends the loop with the
 * resulting exit code.
 */
#include "cli/commands.h"
#include "cli/peerLookup.h"
#include "cli/printable.h"
#include "cli/terminal.h"
#include "platform/startDetached.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QHash>
#include <QTextStream>
#include <QTimer>
#include <chrono>
#include <optional>

namespace {

const char* const peersUsage =
    "usage: marshlight-cli peers [--wait SECONDS] [--follow]\n"
    "  browses for SECONDS (default 3), then prints one line per device on the\n"
    "  network: name, service name, host, port, version and key (\"-\" when none),\n"
    "  tab-separated, sorted by name\n"
    "  --follow  prints each device's line as soon as it appears or changes,\n"
    "            for SECONDS when given, else until interrupted\n";

// Every text field from the network goes through printable, so a tab or newline inside a name
// cannot shift columns or add a line.
void printPeer(QTextStream& out, const Peer& peer) {
    out << printable(peer.name) << '\t' << printable(peer.serviceName) << '\t'
        << printable(peer.host) << '\t' << peer.port << '\t' << peer.version << '\t'
        << (peer.key ? printable(*peer.key) : QStringLiteral("-")) << '\n';
}

QCoro::Task<int> listPeers(std::chrono::milliseconds wait, bool follow) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    PeerWatch watch;
    QHash<QString, Peer> printed;
    if (follow) {
        QObject::connect(&watch, &PeerWatch::changed, &watch, [&] {
            for (const Peer& peer : watch.peers()) {
                // Keyed by service name: a device is printed again only when some field differs
                // from its last printed line, and a device not yet seen compares against a
                // default-constructed Peer.
                if (printed.value(peer.serviceName) == peer)
                    continue;
                printed.insert(peer.serviceName, peer);
                printPeer(out, peer);
            }
            out.flush();
        });
    }
    if (const auto error = co_await watch.start()) {
        err << "marshlight-cli: " << *error << '\n';
        co_return 1;
    }
    co_await QCoro::sleepFor(wait);
    if (const auto error = watch.unavailable()) {
        err << "marshlight-cli: " << *error << '\n';
        co_return 1;
    }
    // Without --follow the list is printed once, in the order peers() holds it, after the whole
    // wait.
    if (!follow) {
        for (const Peer& peer : watch.peers())
            printPeer(out, peer);
    }
    co_return 0;
}

QCoro::Task<> listPeersAndExit(std::chrono::milliseconds wait, bool follow) {
    const int code = co_await listPeers(wait, follow);
    QCoreApplication::exit(code);
}

} // namespace

int runPeers(const QStringList& args) {
    std::optional<double> seconds;
    bool follow = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        bool ok = false;
        if (args[i] == QLatin1String("--wait") && i + 1 < args.size())
            seconds = args[++i].toDouble(&ok);
        else if (args[i] == QLatin1String("--follow"))
            ok = follow = true;
        // A bare or non-numeric --wait, any other argument, or a time outside 0 to 86400 seconds
        // prints the usage and gives exit code 2.
        if (!ok || (seconds && (*seconds < 0 || *seconds > 24 * 3600))) {
            QTextStream(stderr) << peersUsage;
            return 2;
        }
    }
    // Following without a time limit runs until SIGINT or SIGTERM.
    const double limit = seconds.value_or(follow ? 24 * 3600 : 3);
    // With --wait 1.5 this is 1500 ms; without --wait it is 3 s, or 86400 s when following.
    const auto wait = std::chrono::milliseconds(qint64(limit * 1000));
    quitOnTerminationSignals();
    QTimer::singleShot(0, qApp, [wait, follow] { startDetached(listPeersAndExit(wait, follow)); });
    return QCoreApplication::exec();
}
