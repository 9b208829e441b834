#pragma once

#include <QString>
#include <optional>

enum class JobState { running, done, failed };

// One row of the transfers list: a send, a reception or a pairing.
struct TransferJob {
    QString id; // microseconds since the epoch at creation, or the server's connection id
    QString title;
    QString peerName;
    bool outgoing = false; // sends and pairings
    double progress = 0.0; // 0.0 to 1.0
    JobState state = JobState::running;
    std::optional<QString> error;
    bool isPair = false;
    // Failed because this side cancelled it: shown as cancelled, not as an error.
    bool cancelled = false;
    // The bytes the transfer moves, once known: from the header when receiving,
    // once the items are listed when sending. Turns progress into speed.
    std::optional<qint64> totalBytes;
};
