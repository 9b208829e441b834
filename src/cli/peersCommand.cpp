#include "cli/commands.h"
#include "cli/peerLookup.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QTextStream>
#include <chrono>

namespace {

QCoro::Task<int> listPeers(std::chrono::milliseconds wait) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    PeerWatch watch;
    if (const auto error = co_await watch.start()) {
        err << "marshlight-cli: " << *error << '\n';
        co_return 1;
    }
    co_await QCoro::sleepFor(wait);
    if (const auto error = watch.unavailable()) {
        err << "marshlight-cli: " << *error << '\n';
        co_return 1;
    }
    for (const Peer& peer : watch.peers()) {
        out << printable(peer.name) << '\t' << printable(peer.serviceName) << '\t'
            << printable(peer.host) << '\t' << peer.port << '\t' << peer.version << '\t'
            << (peer.key ? printable(*peer.key) : QStringLiteral("-")) << '\n';
    }
    co_return 0;
}

} // namespace

// peers [--wait SECONDS]: browses for SECONDS (3 by default), then prints one line
// per visible peer: name, service name, host, port, version and key, tab-separated.
int runPeers(const QStringList& args) {
    double seconds = 3;
    for (qsizetype i = 0; i < args.size(); ++i) {
        bool ok = false;
        if (args[i] == QLatin1String("--wait") && i + 1 < args.size())
            seconds = args[++i].toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 3600) {
            QTextStream(stderr) << "usage: marshlight-cli peers [--wait SECONDS]\n";
            return 2;
        }
    }
    return QCoro::waitFor(listPeers(std::chrono::milliseconds(qint64(seconds * 1000))));
}
