#pragma once

#include "app/InboxItem.h"
#include "app/TransferJob.h"
#include "discovery/Peer.h"

#include <QDateTime>
#include <QString>
#include <optional>

// The texts and symbols the window derives from the model's records. Pure
// functions of their arguments and the current language.

// "Tap to send files or photos", with the short key when the peer has one.
QString peerHint(const Peer& peer);

// A transfer whose bytes are all across while it waits for them to be safe on disk.
bool isFinishing(const TransferJob& job);
// The status line of a finished job (sent, received, added or failed), or of a
// finishing one; empty while the bytes still move.
QString jobStatus(const TransferJob& job);

// Progress as a whole percentage, halves rounded away from zero.
int progressPercent(double progress);

// Size or "Folder", the sender when known, and the age relative to now.
QString inboxSubtitle(const InboxItem& item, const QDateTime& now);

// The symbol for a file name by its extension: "image", "video", "pdf", "zip" or "file".
QString fileSymbol(const QString& name);

// The hint under "Received files": the folder, and the cut-off note at 40 items.
QString inboxHint(qsizetype itemCount);

// "48 MB/s · 12 s left" for a running transfer; either half may be missing.
QString rateText(std::optional<double> bytesPerSecond, std::optional<double> secondsLeft);
