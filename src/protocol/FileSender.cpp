#include "protocol/FileSender.h"

#include "identity/Identity.h"
#include "platform/timeLeft.h"
#include "protocol/Cancellation.h"
#include "protocol/PieceReader.h"
#include "protocol/SendList.h"
#include "protocol/SocketActivity.h"
#include "protocol/TransferError.h"
#include "protocol/framing.h"
#include "ui/L.h"

#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpSocket>
#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr qint64 pieceSize = 1 << 20;
constexpr qint64 sliceSize = 256 << 10;
// Enough for the few reply lines; more is left in the network's buffers.
constexpr qint64 replyBufferSize = 64 << 10;

TransferError errorText(const char* key) {
    return TransferError(L::t(QString::fromLatin1(key)));
}

// The connection of one call, closed at once (no graceful shutdown) when the
// call ends, whichever way.
class Connection {
public:
    Connection(bool tls, Cancellation& cancel)
        : _socket(tls ? new QSslSocket : new QTcpSocket)
        , _activity(new SocketActivity(_socket))
        , _cancel(cancel) {
        _socket->setReadBufferSize(replyBufferSize);
        // Closing the socket wakes whatever step is waiting on it.
        _cancel.onCancel([socket = _socket] { socket->abort(); });
    }
    ~Connection() {
        _cancel.onCancel({});
        _socket->abort();
        _socket->deleteLater();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    QCoro::Task<> open(QString host, quint16 port, std::optional<QString> expectedKey,
                       std::chrono::milliseconds timeout) {
        auto* tls = qobject_cast<QSslSocket*>(_socket);
        if (tls) {
            // The receiver's certificate is self-signed: it is good exactly when
            // it is the one we expect.
            QObject::connect(tls, &QSslSocket::sslErrors, tls,
                             [tls, key = *expectedKey](const QList<QSslError>&) {
                                 if (Identity::fingerprintOf(tls->peerCertificate().toDer()) == key)
                                     tls->ignoreSslErrors();
                             });
            tls->connectToHostEncrypted(host, port);
        } else {
            _socket->connectToHost(host, port);
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (tls ? tls->isEncrypted() : _socket->state() == QAbstractSocket::ConnectedState)
                break;
            if (_socket->state() == QAbstractSocket::UnconnectedState) {
                // A refused certificate, or a peer that hangs up during the
                // handshake, is a receiver we cannot trust; anything else means
                // it could not be reached.
                const auto error = _socket->error();
                const bool handshakeFailed =
                    tls && (error == QAbstractSocket::SslHandshakeFailedError ||
                            error == QAbstractSocket::SslInternalError ||
                            error == QAbstractSocket::RemoteHostClosedError);
                throw errorText(handshakeFailed ? "err.badPeerKey" : "err.timeout");
            }
            const auto left = timeLeft(deadline);
            if (left <= 0ms)
                throw errorText("err.timeout");
            co_await _activity->wait(left);
        }
        if (tls && Identity::fingerprintOf(tls->peerCertificate().toDer()) != *expectedKey)
            throw errorText("err.badPeerKey");
    }

    void write(const char* data, qint64 size) {
        if (_socket->write(data, size) != size)
            throwConnectionLost();
    }

    // The receiver going away mid-transfer reads as the connection closing; a
    // failure of our own side keeps its own text.
    [[noreturn]] void throwConnectionLost() {
        const auto error = _socket->error();
        if (error == QAbstractSocket::RemoteHostClosedError ||
            error == QAbstractSocket::UnknownSocketError)
            throw errorText("err.closed");
        throw std::runtime_error(_socket->errorString().toStdString());
    }

    // Waits until the socket holds at most one piece not yet handed to the
    // network, so the next piece can be read meanwhile and memory stays flat.
    QCoro::Task<> drain(qint64 atMost) {
        for (;;) {
            if (_socket->state() != QAbstractSocket::ConnectedState)
                throwConnectionLost();
            if (pending() <= atMost)
                co_return;
            co_await _activity->wait();
        }
    }

    // The next reply line, or empty text after timeout or when the connection ended.
    QCoro::Task<QString> nextReply(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            _replies.feed(_socket->readAll());
            if (auto line = _replies.nextLine())
                co_return *line;
            if (_socket->state() != QAbstractSocket::ConnectedState) {
                _replies.finish();
                co_return _replies.nextLine().value_or(QString());
            }
            const auto left = timeLeft(deadline);
            if (left <= 0ms)
                co_return QString();
            co_await _activity->wait(left);
        }
    }

    // Hands one piece to the network once at most one earlier piece waits there.
    QCoro::Task<> sendPiece(QByteArray piece) {
        co_await drain(pieceSize);
        // TLS encrypts whatever is queued in one go, into buffers as large as
        // the queue; handing it slices keeps those buffers small and reused
        // (256 KiB measured best between 64 KiB and 1 MiB).
        for (qint64 offset = 0; offset < piece.size(); offset += sliceSize) {
            if (_socket->state() != QAbstractSocket::ConnectedState)
                throwConnectionLost();
            write(piece.constData() + offset, std::min(sliceSize, piece.size() - offset));
            _socket->flush();
        }
        _sent += piece.size();
        _onProgress(double(_sent) / double(_total));
    }

    void expect(qint64 total, std::function<void(double)> onProgress) {
        _total = total;
        _onProgress = std::move(onProgress);
    }

private:
    qint64 pending() const {
        qint64 bytes = _socket->bytesToWrite();
        if (const auto* tls = qobject_cast<const QSslSocket*>(_socket))
            bytes += tls->encryptedBytesToWrite();
        return bytes;
    }

    QTcpSocket* _socket;
    SocketActivity* _activity;
    Cancellation& _cancel;
    ReplyReader _replies;
    qint64 _sent = 0;
    qint64 _total = 0;
    std::function<void(double)> _onProgress;
};

QCoro::Task<> sendSteps(TransferTimings timings, QStringList paths, QString host, quint16 port,
                        QString from, std::function<void(double)> onProgress,
                        std::optional<QString> expectedKey, bool handshake,
                        std::shared_ptr<const Identity> identity, bool pair,
                        std::shared_ptr<Cancellation> cancel,
                        std::function<void(qint64)> onListed) {
    SendList list;
    if (pair) {
        list.name = QStringLiteral("pair");
    } else {
        // Named, not a temporary of the awaited call: g++ 12 may destroy those twice.
        const std::shared_ptr<const Cancellation> stop = cancel;
        list = co_await listForSendingInBackground(paths, stop);
    }
    // A listing stopped early is incomplete; nothing of it may go out.
    if (cancel->cancelled())
        co_return;
    const qint64 total = list.total();
    if (onListed)
        onListed(total);

    Connection connection(expectedKey.has_value(), *cancel);
    co_await connection.open(host, port, expectedKey, timings.connect);

    FileHeader header;
    header.v = expectedKey ? 5 : handshake ? 3 : 2;
    header.name = list.name;
    header.size = total;
    header.from = from;
    header.files = list.entries;
    header.batch = list.batch;
    header.pair = pair;
    if (expectedKey) {
        if (!identity)
            throw std::runtime_error("this device has no identity to sign the request with");
        header.cert = QString::fromLatin1(identity->cert().toBase64());
        header.sig =
            QString::fromLatin1(identity->sign(Identity::authMessage(*expectedKey)).toBase64());
    }
    const QByteArray framed = frameHeader(header);
    connection.write(framed.constData(), framed.size());

    if (handshake || pair) {
        const QString answer = co_await connection.nextReply(timings.go);
        if (!answer.startsWith(QLatin1String("GO")))
            throw errorText("err.declined");
        if (pair)
            co_return;
    }

    connection.expect(total, std::move(onProgress));
    PieceReader reader(list.sources, L::t(QStringLiteral("err.readSource")), pieceSize);
    for (;;) {
        QByteArray piece = co_await reader.next();
        if (piece.isEmpty())
            break;
        co_await connection.sendPiece(piece);
        reader.recycle(std::move(piece));
    }

    QString reply = co_await connection.nextReply(timings.reply);
    if (reply.startsWith(QLatin1String("GO")))
        reply = co_await connection.nextReply(timings.reply);
    if (reply.startsWith(QLatin1String("OK")))
        co_return;
    if (reply.isEmpty())
        throw errorText("err.closed");
    throw TransferError(
        L::f(QStringLiteral("err.remote"), {L::t(QStringLiteral("err.writeFail"))}));
}

// Whatever a cancelled send was doing when its connection closed under it, it
// ends as cancelled.
QCoro::Task<> send(TransferTimings timings, QStringList paths, QString host, quint16 port,
                   QString from, std::function<void(double)> onProgress,
                   std::optional<QString> expectedKey, bool handshake,
                   std::shared_ptr<const Identity> identity, bool pair,
                   std::shared_ptr<Cancellation> cancel, std::function<void(qint64)> onListed) {
    if (!cancel)
        cancel = std::make_shared<Cancellation>();
    if (cancel->cancelled())
        throw errorText("job.cancelled");
    try {
        co_await sendSteps(timings, std::move(paths), std::move(host), port, std::move(from),
                           std::move(onProgress), std::move(expectedKey), handshake,
                           std::move(identity), pair, cancel, std::move(onListed));
    } catch (...) {
        if (!cancel->cancelled())
            throw;
    }
    if (cancel->cancelled())
        throw errorText("job.cancelled");
}

} // namespace

QCoro::Task<> FileSender::sendMany(QStringList paths, QString host, quint16 port, QString from,
                                   std::function<void(double)> onProgress,
                                   std::optional<QString> expectedKey, bool handshake,
                                   std::shared_ptr<const Identity> identity, bool pair,
                                   std::shared_ptr<Cancellation> cancel,
                                   std::function<void(qint64)> onListed) const {
    return send(_timings, std::move(paths), std::move(host), port, std::move(from),
                std::move(onProgress), std::move(expectedKey), handshake, std::move(identity), pair,
                std::move(cancel), std::move(onListed));
}

QCoro::Task<> FileSender::pair(QString host, quint16 port, QString from, QString key,
                               std::shared_ptr<const Identity> identity,
                               std::shared_ptr<Cancellation> cancel) const {
    return send(_timings, {}, std::move(host), port, std::move(from), [](double) {}, std::move(key),
                true, std::move(identity), true, std::move(cancel), {});
}
