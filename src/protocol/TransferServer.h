#pragma once

#include "protocol/FileHeader.h"
#include "protocol/TransferError.h"
#include "protocol/TransferTimings.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class Identity;
class QTcpServer;
class QTcpSocket;

// The receiving end of transfers: listens on one port (TLS when there is an
// identity, plain TCP otherwise), checks each header, asks onRequest, and
// writes what it accepted below saveDir.
class TransferServer : public QObject {
    Q_OBJECT
public:
    // May this header be accepted? fingerprint is the sender's key on TLS
    // connections and none on plain ones. Only true accepts.
    using RequestHandler =
        std::function<QCoro::Task<bool>(FileHeader header, std::optional<QString> fingerprint)>;
    using StartHandler = std::function<void(const QString& id, const FileHeader& header)>;
    using ProgressHandler = std::function<void(const QString& id, double fraction)>;
    // Exactly one of paths (the top-level items created) and error is present.
    using DoneHandler =
        std::function<void(const QString& id, const std::optional<QStringList>& paths,
                           const std::optional<TransferError>& error)>;

    TransferServer(QString saveDir, std::shared_ptr<const Identity> identity,
                   RequestHandler onRequest, StartHandler onStart, ProgressHandler onProgress,
                   DoneHandler onDone, QObject* parent = nullptr);
    ~TransferServer() override;

    // Listens on every IPv4 address, on port (0: the system chooses), and returns
    // the port. Throws std::runtime_error when it cannot listen or the identity's
    // key and certificate are unusable.
    QCoro::Task<quint16> start(quint16 port = 0);
    // Stops listening; transfers in progress run to their end.
    QCoro::Task<> stop();

    // Applies to connections accepted afterwards.
    void setTimings(const TransferTimings& timings);

    // Ends the running reception with this connection id as failed with
    // "job.cancelled": closes its connection, removes what it wrote, then
    // reports through onDone. Does nothing for an unknown id or a reception
    // that is already ending (its last byte is in).
    void cancel(const QString& id);
    // Cancels every running reception, as cancel() does, and completes once
    // all of them have ended and what they wrote is removed. Meant for
    // quitting: afterwards nothing of theirs is left in the receive folder.
    QCoro::Task<> cancelAll();

    // Removes what receptions that were cut off (the program killed, the
    // power gone) left in saveDir. Call at start, before receiving there;
    // transfers running in another program are left alone.
    static QCoro::Task<> removeLeftovers(QString saveDir);

    struct Shared;

private:
    void takePendingConnections();

    std::shared_ptr<Shared> _shared;
    QPointer<QTcpServer> _listener;
    bool _tls = false;
};
