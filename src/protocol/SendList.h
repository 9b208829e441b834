#pragma once

#include "protocol/FileHeader.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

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
