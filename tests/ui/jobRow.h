/*
 * Builds a TransferJob from positional arguments so a test states a transfer row in one call;
 * error, isPair and totalBytes default to no error, not a pairing and no size.
 */
#pragma once

#include "app/TransferJob.h"

#include <optional>

// A row of the transfers list as the model would hold it.
inline TransferJob jobRow(QString id, QString title, QString peerName, bool outgoing,
                          double progress, JobState state,
                          std::optional<QString> error = std::nullopt, bool isPair = false,
                          std::optional<qint64> totalBytes = std::nullopt) {
    TransferJob job;
    job.id = std::move(id);
    job.title = std::move(title);
    job.peerName = std::move(peerName);
    job.outgoing = outgoing;
    job.progress = progress;
    job.state = state;
    job.error = std::move(error);
    job.isPair = isPair;
    job.totalBytes = totalBytes;
    return job;
}
