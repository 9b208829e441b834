#include "cli/headlessModel.h"

#include "cli/peerLookup.h"
#include "discovery/AvahiDnsSd.h"
#include "platform/Wakeup.h"
#include "platform/startDetached.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTextStream>
#include <QTimer>

std::unique_ptr<AppModel> makeHeadlessModel(bool receiving) {
    AppModelSetup setup;
    setup.dnsSd = std::make_shared<AvahiDnsSd>();
    setup.receiving = receiving;
    return std::make_unique<AppModel>(std::move(setup));
}

std::optional<Peer> peerNamed(const QList<Peer>& peers, const QString& wanted) {
    for (const Peer& peer : peers) {
        if (peerMatches(peer, wanted))
            return peer;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<Peer>> waitForPeer(AppModel& model,
                                             std::function<std::optional<Peer>()> pick,
                                             std::chrono::milliseconds timeout) {
    // The peer list may change several times in one go: one wake-up per burst.
    Wakeup changed;
    const auto listener = model.addListener([&changed] { changed.notify(); });
    const QDeadlineTimer deadline(timeout);
    std::optional<Peer> found;
    while (!(found = pick()) && !deadline.hasExpired()) {
        co_await changed.wait(
            std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    model.removeListener(listener);
    co_return found;
}

namespace {

QCoro::Task<> runAndExit(std::function<QCoro::Task<int>()> command) {
    int code = 1;
    try {
        code = co_await command();
    } catch (const std::exception& error) {
        QTextStream(stderr) << "marshlight-cli: " << QString::fromUtf8(error.what()) << '\n';
    }
    QCoreApplication::exit(code);
}

} // namespace

int runOnEventLoop(std::function<QCoro::Task<int>()> command) {
    // Started from the event loop, so that the command can end it with exit().
    QTimer::singleShot(0, qApp, [command] { startDetached(runAndExit(command)); });
    return QCoreApplication::exec();
}
