#pragma once

#include "protocol/FileHeader.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class Cancellation;

// What one call of the sender puts on the wire, built from the user's paths
// before connecting.
struct SendList {
    struct Source {
        QString path;
        qint64 size = 0;
    };

    QString name;
    std::optional<QList<FileEntry>> entries;
    // One per file entry (or the single file), in the same order.
    QList<Source> sources;
    bool batch = false;

    qint64 total() const;
};

// Lists paths for sending: one file, one folder walked recursively, or several
// items under distinct top-level names. Throws TransferError with the
// "cannot read" text when there is nothing to send, and std::filesystem errors
// when a folder cannot be listed.
SendList listForSending(const QStringList& paths);

// The same, listed on a worker thread so a large tree never holds up the event
// loop. Once stop is cancelled the listing ends early with part of the list.
QCoro::Task<SendList> listForSendingInBackground(QStringList paths,
                                                 std::shared_ptr<const Cancellation> stop = {});
