/*
 * Finds a peer by name, service name or key in a list, or waits for one to appear as the model
 * changes. waitForPeer installs a model listener that wakes it, calls pick again after each
 * wake-up until pick finds a peer or the deadline passes, and then removes the listener.
 */
#include "app/findPeer.h"

#include "platform/Wakeup.h"

#include <QDeadlineTimer>

bool peerMatches(const Peer& peer, const QString& wanted) {
    // Only the key is compared with the lowercased text, so a key typed in capitals still matches.
    return peer.name == wanted || peer.serviceName == wanted || peer.key == wanted.toLower();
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
    // The listener refers to changed on this coroutine's frame, so it has to be removed before the
    // coroutine returns, as it is below.
    const auto listener = model.addListener([&changed] { changed.notify(); });
    const QDeadlineTimer deadline(timeout);
    std::optional<Peer> found;
    while (!(found = pick()) && !deadline.hasExpired()) {
        // remainingTime is 0 once the deadline has expired and -1 for one that never expires; the
        // wait is kept at 1 ms or more.
        co_await changed.wait(
            std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    model.removeListener(listener);
    co_return found;
}
