#pragma once

#include "protocol/TransferTimings.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class Cancellation;
class Identity;

// The sending end of transfers. Keeps nothing between calls; several calls may
// run at once.
class FileSender {
public:
    explicit FileSender(TransferTimings timings = {})
        : _timings(timings) {}

    // Sends files and folders to the receiver at host:port. With expectedKey the
    // connection is TLS pinned to that key and the header is signed by identity;
    // with handshake it waits for the receiver's "GO" before the data. Completes
    // when the receiver confirmed everything; raises TransferError (or the error
    // of a local file) otherwise. Folders are listed on a worker thread. cancel,
    // when given, stops the send from outside: its connection closes at once and
    // the send raises TransferError with the "cancelled" text. onListed, when
    // given, learns the number of bytes to send once the items are listed.
    QCoro::Task<> sendMany(QStringList paths, QString host, quint16 port, QString from,
                           std::function<void(double)> onProgress,
                           std::optional<QString> expectedKey, bool handshake,
                           std::shared_ptr<const Identity> identity, bool pair = false,
                           std::shared_ptr<Cancellation> cancel = {},
                           std::function<void(qint64)> onListed = {}) const;

    // Asks the receiver to pair; completes when it accepted. cancel as above.
    QCoro::Task<> pair(QString host, quint16 port, QString from, QString key,
                       std::shared_ptr<const Identity> identity,
                       std::shared_ptr<Cancellation> cancel = {}) const;

private:
    TransferTimings _timings;
};
