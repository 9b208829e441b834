#include "protocol/TransferServer.h"

#include "identity/Identity.h"
#include "platform/ReceiveFolder.h"
#include "platform/offLoop.h"
#include "platform/startDetached.h"
#include "platform/timeLeft.h"
#include "protocol/ConnectionGate.h"
#include "protocol/PieceWriter.h"
#include "protocol/SocketActivity.h"
#include "protocol/TlsListener.h"
#include "protocol/framing.h"
#include "protocol/names.h"
#include "ui/L.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <vector>

using namespace std::chrono_literals;

namespace {

class Reception;

// Connections that have not delivered their header yet, from one address and
// in all; each may hold up to a whole header (1 MiB) in memory.
constexpr int headerWaitersPerAddress = 4;
constexpr int headerWaitersInAll = 16;

// Each transfer builds its items inside a hidden folder of this name and the
// connection id, and moves them to their own names once every byte is on
// disk; a reception cut off by a crash leaves only that folder behind.
QString partialPrefix() {
    return QStringLiteral(".marshlight-partial-");
}

} // namespace

struct TransferServer::Shared {
    QString saveDir;
    std::shared_ptr<const Identity> identity;
    QString ownKey;
    RequestHandler onRequest;
    StartHandler onStart;
    ProgressHandler onProgress;
    DoneHandler onDone;
    TransferTimings timings;
    // Destinations chosen by transfers still running, so that two of them
    // never pick the same free name.
    QSet<QString> reserved;
    ConnectionGate gate{headerWaitersPerAddress, headerWaitersInAll};
    // Receptions in progress, by connection id.
    QHash<QString, std::weak_ptr<Reception>> running;
    // Receptions still removing what they wrote or waiting for the disk,
    // and who waits until there are none.
    int settling = 0;
    std::vector<std::shared_ptr<Wakeup>> settledWaiters;

    void settled() {
        if (--settling > 0)
            return;
        for (const auto& waiter : std::exchange(settledWaiters, {}))
            waiter->notify();
    }
};

namespace {

// What a connection may hold in memory: Qt's buffer stops reading from the
// network once it holds this much, so a slow disk or a pending decision
// pushes back on the sender instead of growing memory.
constexpr qint64 readBufferSize = 4 << 20;
// Until a transfer is accepted, a connection holds little: the header arrives
// in pieces of this size, and a sender streaming before the decision waits.
constexpr qint64 headerReadBufferSize = 64 << 10;
// TLS copies every read through several buffers of the read's size; smaller
// reads keep those copies cheaper (measured: steadier and faster than 4 MiB).
constexpr qint64 tlsReadBufferSize = 1 << 20;

QString newConnectionId() {
    static qint64 last = 0;
    const qint64 now = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    last = std::max(now, last + 1);
    return QString::number(last);
}

// What went wrong at path below root, told as a planted link when there is one.
TransferError failureAt(const QString& root, const QString& path, const std::system_error& error) {
    if (hasLinkComponent(root, path))
        return TransferError(QStringLiteral("unsafe path (symlink)"));
    return TransferError(
        QStringLiteral("%1: %2").arg(path, QString::fromStdString(error.code().message())));
}

// Removes what a failed transfer created: the item itself, never what a link points to.
void removeItem(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
        QFile::remove(path);
}

bool hasUnsafeComponent(const FileHeader& header) {
    if (!header.files)
        return false;
    for (const FileEntry& entry : *header.files) {
        for (const QString& component : entry.p.split(QLatin1Char('/'))) {
            if (!safeComponent(component))
                return true;
        }
    }
    return false;
}

std::optional<QByteArray> fromBase64(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    auto decoded =
        QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

// The sender's key when the header carries a valid signature for this receiver.
std::optional<QString> verifiedSender(const FileHeader& header, const QString& ownKey) {
    const auto cert = fromBase64(header.cert);
    const auto sig = fromBase64(header.sig);
    if (!cert || !sig || !Identity::verify(*cert, Identity::authMessage(ownKey), *sig))
        return std::nullopt;
    return Identity::fingerprintOf(*cert);
}

// Carries the answer of the accept decision to whoever still waits for it.
struct Answer {
    std::optional<bool> value;
    Wakeup ready;
};

QCoro::Task<> collectAnswer(TransferServer::RequestHandler onRequest, FileHeader header,
                            std::optional<QString> fingerprint, std::shared_ptr<Answer> answer) {
    bool accepted = false;
    try {
        accepted = co_await onRequest(std::move(header), std::move(fingerprint));
    } catch (...) {
        // A decision that fails is a refusal.
    }
    answer->value = accepted;
    answer->ready.notify();
}

// The decision, or false when it does not come within timeout.
QCoro::Task<bool> decide(TransferServer::RequestHandler onRequest, FileHeader header,
                         std::optional<QString> fingerprint, std::chrono::milliseconds timeout) {
    auto answer = std::make_shared<Answer>();
    startDetached(
        collectAnswer(std::move(onRequest), std::move(header), std::move(fingerprint), answer));
    if (!answer->value)
        co_await answer->ready.wait(timeout);
    co_return answer->value.value_or(false);
}

// One top-level file or folder of a transfer: built at staged, then moved to
// destination (a free name derived from name).
struct TopItem {
    QString name;
    QString destination;
    QString staged;
    bool placed = false;
};

// One incoming connection, from its first byte to its end.
class Reception : public std::enable_shared_from_this<Reception> {
public:
    Reception(std::shared_ptr<TransferServer::Shared> shared, QTcpSocket* socket, bool tls,
              QString id)
        : _shared(std::move(shared))
        , _timings(_shared->timings)
        , _socket(socket)
        , _activity(new SocketActivity(socket))
        , _tls(tls)
        , _id(std::move(id))
        , _folder(_shared->saveDir) {}

    QCoro::Task<> run() {
        try {
            co_await steps();
        } catch (const TransferError& error) {
            fail(error);
        } catch (const std::exception& error) {
            fail(TransferError(QString::fromUtf8(error.what())));
        }
    }

    // Ends the transfer as failed: closes at once, removes what it created,
    // then reports.
    void fail(const TransferError& error) {
        if (_finished)
            return;
        _finished = true;
        abandon(error);
    }

private:
    void abandon(const TransferError& error) {
        _socket->abort();
        _activity->notify();
        ++_shared->settling;
        startDetached(cleanUp(shared_from_this(), error));
    }

    // A large tree takes a while to delete: that happens off the loop, and
    // the names stay reserved until it is done.
    static QCoro::Task<> cleanUp(std::shared_ptr<Reception> self, TransferError error) {
        // The writer may be inside a write; the loop goes on meanwhile.
        if (self->_writer)
            co_await self->_writer->stop();
        QStringList doomed;
        if (self->_folder.holds())
            doomed.append(self->_staging);
        for (const TopItem& item : std::as_const(self->_items)) {
            if (item.placed)
                doomed.append(item.destination);
        }
        // Named, not a temporary: g++ 12 destroys a temporary argument of a
        // coroutine call twice.
        std::function<void()> removal = [doomed] {
            for (const QString& path : doomed)
                removeItem(path);
        };
        try {
            co_await offLoop(std::move(removal));
        } catch (const std::exception&) {
            // Deleting is done as far as it goes.
        }
        self->release();
        self->_shared->onDone(self->_id, std::nullopt, error);
        self->_shared->settled();
    }

    QCoro::Task<> steps() {
        const FileHeader header = co_await readHeader();
        if (_finished)
            co_return;
        _shared->gate.release(_socket);

        std::optional<QString> fingerprint;
        if (_tls) {
            fingerprint = verifiedSender(header, _shared->ownKey);
            if (!fingerprint) {
                co_await refuse(true);
                co_return;
            }
        }
        if (hasUnsafeComponent(header)) {
            co_await refuse(header.v >= 3);
            co_return;
        }
        const bool accepted =
            co_await decide(_shared->onRequest, header, fingerprint, _timings.decision);
        if (_finished)
            co_return;
        if (!accepted) {
            co_await refuse(header.v >= 3);
            co_return;
        }
        if (header.pair) {
            _finished = true;
            sendLine("GO\n");
            co_await closeAfter(_timings.closeAfterSuccess);
            co_return;
        }
        _socket->setReadBufferSize(_tls ? tlsReadBufferSize : readBufferSize);
        if (header.v >= 3)
            sendLine("GO\n");

        setupPlan(header);
        _shared->onStart(_id, header);
        startWriting();
        if (!co_await receiveData())
            co_return;
        // Throws what ended the writing early.
        if (!co_await _writer->finish() || _finished)
            co_return;
        progressed(_planned);
        co_await finishOk();
        if (_succeeded)
            co_await closeAfter(_timings.closeAfterSuccess);
    }

    QCoro::Task<FileHeader> readHeader() {
        HeaderReader reader;
        const auto deadline = std::chrono::steady_clock::now() + _timings.header;
        for (;;) {
            if (_finished)
                co_return FileHeader{};
            if (_socket->bytesAvailable() > 0) {
                switch (reader.feed(_socket->read(_socket->bytesAvailable()))) {
                case HeaderReader::Status::Complete:
                    _pendingRest = reader.takeRest();
                    co_return reader.header();
                case HeaderReader::Status::BadMagic:
                    throw TransferError(QStringLiteral("bad magic"));
                case HeaderReader::Status::BadHeader:
                    throw TransferError(QStringLiteral("bad header"));
                case HeaderReader::Status::NeedMore:
                    continue;
                }
            }
            if (_socket->state() != QAbstractSocket::ConnectedState)
                throw TransferError(L::t(QStringLiteral("err.closed")));
            const auto left = timeLeft(deadline);
            if (left <= 0ms)
                throw TransferError(QStringLiteral("header timed out"));
            co_await _activity->wait(left);
        }
    }

    // True once every planned byte is handed to the writer, or the writer
    // ended early (finishing it tells why); false when the transfer ended
    // otherwise. Bytes beyond the last planned one are left unread.
    QCoro::Task<bool> receiveData() {
        // What arrived with the header comes first, then the connection's bytes.
        const QByteArray rest = std::exchange(_pendingRest, {});
        qint64 restUsed = 0;
        QByteArray piece;
        auto lastData = std::chrono::steady_clock::now();
        for (;;) {
            if (_finished)
                co_return false;
            if (_handed == _planned)
                co_return true;
            const bool fromRest = restUsed < rest.size();
            if (fromRest || _socket->bytesAvailable() > 0) {
                if (piece.isEmpty()) {
                    piece = co_await _writer->emptyPiece();
                    if (_finished)
                        co_return false;
                    if (piece.isEmpty())
                        co_return true;
                }
                const qint64 room = std::min<qint64>(piece.size(), _planned - _handed);
                qint64 n = 0;
                if (fromRest) {
                    n = std::min(room, rest.size() - restUsed);
                    std::memcpy(piece.data(), rest.constData() + restUsed, size_t(n));
                    restUsed += n;
                } else {
                    n = _socket->read(piece.data(), room);
                }
                if (n > 0) {
                    lastData = std::chrono::steady_clock::now();
                    hand(std::exchange(piece, {}), n);
                }
                continue;
            }
            if (_socket->state() != QAbstractSocket::ConnectedState)
                throw TransferError(L::t(QStringLiteral("err.closed")));
            // A sender that has gone quiet for good ends like one that left.
            const auto left = timeLeft(lastData + _timings.stall);
            if (left <= 0ms)
                throw TransferError(L::t(QStringLiteral("err.closed")));
            co_await _activity->wait(left);
        }
    }

    void hand(QByteArray piece, qint64 size) {
        _handed += size;
        _writer->hand(std::move(piece), size);
    }

    // The files are written on a thread of their own; the folder is its
    // alone until the writer is finished or stopped.
    void startWriting() {
        const QString root = _shared->saveDir;
        PieceWriter::Failure failure = [root](const QString& relative,
                                              const std::system_error& error) {
            return failureAt(root, root + QLatin1Char('/') + relative, error);
        };
        // The writer is this reception's and tells it nothing once gone.
        PieceWriter::Events events;
        events.written = [this](qint64 written) { progressed(written); };
        events.failed = [this](const TransferError& error) { fail(error); };
        _writer =
            std::make_unique<PieceWriter>(_folder, relative(_staging), std::exchange(_steps, {}),
                                          std::move(failure), std::move(events));
    }

    // Progress counts bytes on disk, not bytes received.
    void progressed(qint64 written) {
        if (_finished || written <= _reported)
            return;
        _reported = written;
        _shared->onProgress(_id, double(written) / double(std::max<qint64>(_planned, 1)));
    }

    // What the writer is to build, in order; nothing touches the disk yet.
    void setupPlan(const FileHeader& header) {
        _staging = _shared->saveDir + QLatin1Char('/') + partialPrefix() + _id;
        if (header.batch && header.files) {
            QHash<QString, QString> topLevel;
            for (const FileEntry& entry : *header.files) {
                QStringList components = entry.p.split(QLatin1Char('/'));
                const QString first = components.takeFirst();
                auto destination = topLevel.find(first);
                if (destination == topLevel.end())
                    destination = topLevel.insert(first, reserve(first));
                addToPlan(entry, components.isEmpty() ? *destination
                                                      : *destination + QLatin1Char('/') +
                                                            components.join(QLatin1Char('/')));
            }
        } else {
            const QString destination = reserve(cleanedTopLevelName(header.name));
            if (!header.files) {
                addFile(destination, header.size);
            } else {
                _steps.append({relative(destination), 0, true});
                for (const FileEntry& entry : *header.files)
                    addToPlan(entry, destination + QLatin1Char('/') + entry.p);
            }
        }
        _planned = header.dataBytes();
    }

    // A free name below the receive folder for a top-level item, held until
    // this transfer ends; returns where the item is built meanwhile.
    QString reserve(QString name) {
        // Such a name would be taken for a leftover at the next start.
        if (name.startsWith(partialPrefix()))
            name.prepend(QStringLiteral("file_"));
        const QString destination =
            uniquePath(_shared->saveDir + QLatin1Char('/') + name, _shared->reserved);
        _shared->reserved.insert(destination);
        const QString staged =
            _staging + destination.mid(destination.lastIndexOf(QLatin1Char('/')));
        _items.append({name, destination, staged});
        return staged;
    }

    void release() {
        for (const TopItem& item : std::as_const(_items))
            _shared->reserved.remove(item.destination);
    }

    // Moves every top-level item to its name, off the loop (a batch may hold
    // thousands). Should another program have taken a name meanwhile, the
    // item gets the next free one.
    QCoro::Task<> placeAll() {
        for (;;) {
            QList<std::pair<QString, QString>> moves;
            for (const TopItem& item : std::as_const(_items)) {
                if (!item.placed)
                    moves.append({relative(item.staged), relative(item.destination)});
            }
            // The writer is done: the folder is this reception's again, and
            // the loop leaves it alone while the moves run.
            auto placed = std::make_shared<qsizetype>(0);
            ReceiveFolder* folder = &_folder;
            std::function<void()> move = [folder, moves, placed] {
                for (const auto& [from, to] : moves) {
                    if (!folder->moveIntoPlace(from, to))
                        return;
                    ++*placed;
                }
            };
            std::optional<std::system_error> failed;
            try {
                co_await offLoop(std::move(move));
            } catch (const std::system_error& error) {
                failed = error;
            }
            TopItem* next = nullptr;
            for (TopItem& item : _items) {
                if (item.placed)
                    continue;
                if (*placed == 0) {
                    next = &item;
                    break;
                }
                --*placed;
                item.placed = true;
            }
            if (!next)
                co_return;
            if (failed)
                throw failure(next->destination, *failed);
            const QString free =
                uniquePath(_shared->saveDir + QLatin1Char('/') + next->name, _shared->reserved);
            _shared->reserved.remove(next->destination);
            _shared->reserved.insert(free);
            next->destination = free;
        }
    }

    QStringList destinations() const {
        QStringList paths;
        for (const TopItem& item : _items)
            paths.append(item.destination);
        return paths;
    }

    void addToPlan(const FileEntry& entry, const QString& path) {
        if (entry.d)
            _steps.append({relative(path), 0, true});
        else
            addFile(path, entry.s);
    }

    void addFile(const QString& path, qint64 size) {
        _steps.append({relative(path), std::max<qint64>(size, 0), false});
    }

    QString relative(const QString& path) const { return path.mid(_shared->saveDir.size() + 1); }

    TransferError failure(const QString& path, const std::system_error& error) const {
        return failureAt(_shared->saveDir, path, error);
    }

    // "OK" promises the sender that its files are safe: everything is on disk
    // under its own name before it goes out. Anything failing on the way is
    // a failure, not a success.
    QCoro::Task<> finishOk() {
        if (_finished)
            co_return;
        _finished = true;
        ++_shared->settling;
        std::optional<TransferError> failed;
        try {
            const QString root = _shared->saveDir;
            std::function<void()> syncData = [root] { ReceiveFolder::syncAll(root); };
            co_await offLoop(std::move(syncData));
            co_await placeAll();
            ReceiveFolder* folder = &_folder;
            std::function<void()> syncNames = [folder, root] {
                folder->dropHeld();
                ReceiveFolder::syncNames(root);
            };
            co_await offLoop(std::move(syncNames));
        } catch (const TransferError& error) {
            failed = error;
        } catch (const std::system_error& error) {
            failed = failure(_shared->saveDir, error);
        }
        if (failed) {
            abandon(*failed);
        } else {
            _succeeded = true;
            sendLine("OK\n");
            release();
            _shared->onDone(_id, destinations(), std::nullopt);
        }
        _shared->settled();
    }

    QCoro::Task<> refuse(bool answerNo) {
        _finished = true;
        if (answerNo)
            sendLine("NO\n");
        co_await closeAfter(_timings.closeAfterRefusal);
    }

    void sendLine(const char* line) {
        _socket->write(line);
        _socket->flush();
    }

    // Gives the reply time to reach the sender, discarding whatever still
    // arrives, then closes.
    QCoro::Task<> closeAfter(std::chrono::milliseconds delay) {
        const auto deadline = std::chrono::steady_clock::now() + delay;
        for (;;) {
            _socket->skip(_socket->bytesAvailable());
            const auto left = timeLeft(deadline);
            if (left <= 0ms || _socket->state() != QAbstractSocket::ConnectedState)
                break;
            co_await _activity->wait(left);
        }
        _socket->abort();
    }

    std::shared_ptr<TransferServer::Shared> _shared;
    const TransferTimings _timings;
    QTcpSocket* _socket;
    SocketActivity* _activity;
    const bool _tls;
    const QString _id;

    QByteArray _pendingRest;
    // The hidden folder where the items are built; it is this reception's
    // only while _folder holds it.
    QString _staging;
    QList<TopItem> _items;
    // What the writer is to build, until it starts.
    QList<PieceWriter::Step> _steps;
    // Used by the writer's thread while it runs (every file is marked as
    // downloaded when it is created), then by finishing steps one at a time.
    ReceiveFolder _folder;
    // Declared after the folder: stopped and joined before the folder goes.
    std::unique_ptr<PieceWriter> _writer;
    // Bytes the plan takes, handed to the writer, and reported as written.
    qint64 _planned = 0;
    qint64 _handed = 0;
    qint64 _reported = 0;
    bool _finished = false;
    bool _succeeded = false;
};

QCoro::Task<> handleConnection(std::shared_ptr<TransferServer::Shared> shared, QTcpSocket* socket,
                               bool tls) {
    socket->setReadBufferSize(headerReadBufferSize);
    const QString id = newConnectionId();
    auto reception = std::make_shared<Reception>(shared, socket, tls, id);
    shared->running.insert(id, reception);
    // A broken connection ends the transfer at once, even while it waits for
    // the decision or the disk; the peer closing its side is handled in order
    // with the data before it.
    QObject::connect(
        socket, &QAbstractSocket::errorOccurred, socket,
        [socket, weak = std::weak_ptr<Reception>(reception)](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError)
                return;
            QTimer::singleShot(0, socket, [socket, weak] {
                if (const auto reception = weak.lock())
                    reception->fail(TransferError(socket->errorString()));
            });
        });
    co_await reception->run();
    shared->running.remove(id);
    socket->abort();
    socket->deleteLater();
}

} // namespace

TransferServer::TransferServer(QString saveDir, std::shared_ptr<const Identity> identity,
                               RequestHandler onRequest, StartHandler onStart,
                               ProgressHandler onProgress, DoneHandler onDone, QObject* parent)
    : QObject(parent)
    , _shared(std::make_shared<Shared>()) {
    _shared->saveDir = QDir::cleanPath(QDir(saveDir).absolutePath());
    _shared->identity = std::move(identity);
    _shared->onRequest = std::move(onRequest);
    _shared->onStart = std::move(onStart);
    _shared->onProgress = std::move(onProgress);
    _shared->onDone = std::move(onDone);
}

TransferServer::~TransferServer() {
    // Connections still in their TLS handshake belong to the listener and
    // give their places back to the gate as they go.
    delete _listener.data();
}

void TransferServer::setTimings(const TransferTimings& timings) {
    _shared->timings = timings;
    if (auto* tls = qobject_cast<QSslServer*>(_listener.data()))
        tls->setHandshakeTimeout(int(timings.handshake.count()));
}

QCoro::Task<quint16> TransferServer::start(quint16 port) {
    QTcpServer* listener = nullptr;
    if (const auto& identity = _shared->identity) {
        const QSslCertificate certificate(identity->certPem().toUtf8(), QSsl::Pem);
        const QSslKey key(identity->keyPem().toUtf8(), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
        if (certificate.isNull() || key.isNull())
            throw std::runtime_error("the device's key or certificate cannot be used for TLS");
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto* server = new TlsListener(
            [shared = _shared](QAbstractSocket* socket) { return shared->gate.admit(socket); },
            this);
        server->setSslConfiguration(configuration);
        server->setHandshakeTimeout(int(_shared->timings.handshake.count()));
        _shared->ownKey = identity->fingerprint();
        listener = server;
        _tls = true;
    } else {
        listener = new QTcpServer(this);
        _tls = false;
    }
    // Connections are taken as soon as they are ready; a TLS connection is
    // ready once its handshake is done, and a failed handshake never shows up.
    listener->setMaxPendingConnections(std::numeric_limits<int>::max());
    connect(listener, &QTcpServer::newConnection, this, &TransferServer::takePendingConnections);
    connect(listener, &QTcpServer::pendingConnectionAvailable, this,
            &TransferServer::takePendingConnections);
    if (!listener->listen(QHostAddress::AnyIPv4, port)) {
        const QString error = listener->errorString();
        delete listener;
        throw std::runtime_error(error.toStdString());
    }
    _listener = listener;
    co_return listener->serverPort();
}

QCoro::Task<> TransferServer::stop() {
    if (_listener) {
        _listener->close();
        delete _listener.data();
    }
    co_return;
}

void TransferServer::takePendingConnections() {
    while (_listener && _listener->hasPendingConnections()) {
        QTcpSocket* socket = _listener->nextPendingConnection();
        if (!socket)
            break;
        // The connection outlives the listener if it is stopped meanwhile.
        socket->setParent(nullptr);
        if (!_shared->gate.admit(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        startDetached(handleConnection(_shared, socket, _tls));
    }
}

void TransferServer::cancel(const QString& id) {
    if (const auto reception = _shared->running.value(id).lock())
        reception->fail(TransferError(L::t(QStringLiteral("job.cancelled"))));
}

QCoro::Task<> TransferServer::cancelAll() {
    const auto shared = _shared;
    const TransferError cancelled(L::t(QStringLiteral("job.cancelled")));
    for (const auto& weak : QList(shared->running.values())) {
        if (const auto reception = weak.lock())
            reception->fail(cancelled);
    }
    while (shared->settling > 0) {
        const auto waiter = std::make_shared<Wakeup>();
        shared->settledWaiters.push_back(waiter);
        co_await waiter->wait();
    }
}

QCoro::Task<> TransferServer::removeLeftovers(QString saveDir) {
    std::function<void()> removal = [saveDir] {
        ReceiveFolder::removeUnheld(saveDir, partialPrefix());
    };
    co_await offLoop(std::move(removal));
}
