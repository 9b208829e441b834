#pragma once
// Shared helpers of the transfer tests: a receiver that records its callbacks,
// a way to run a sender to its end, trees compared byte for byte, and raw
// connections for speaking the protocol by hand.

#include "identity/Identity.h"
#include "platform/startDetached.h"
#include "protocol/FileSender.h"
#include "protocol/TransferServer.h"
#include "ui/L.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>
#include <chrono>
#include <memory>

using namespace std::chrono_literals;

// Waits short enough for tests, long enough for a loaded machine.
inline TransferTimings quickTimings() {
    TransferTimings timings;
    timings.connect = 3s;
    timings.go = 3s;
    timings.reply = 3s;
    timings.decision = 3s;
    return timings;
}

// The end of a coroutine run from a test: done, and the error text if any.
struct Outcome {
    bool done = false;
    std::optional<QString> error;
};

inline QCoro::Task<> recordOutcome(QCoro::Task<> task, std::shared_ptr<Outcome> outcome) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        outcome->error = QString::fromUtf8(error.what());
    }
    outcome->done = true;
}

inline std::shared_ptr<Outcome> launch(QCoro::Task<> task) {
    auto outcome = std::make_shared<Outcome>();
    startDetached(recordOutcome(std::move(task), outcome));
    return outcome;
}

// Runs task to its end on the event loop and returns how it ended.
inline Outcome finish(QCoro::Task<> task, int timeoutMs = 20000) {
    const auto outcome = launch(std::move(task));
    [[maybe_unused]] const bool ended = QTest::qWaitFor([&] { return outcome->done; }, timeoutMs);
    return *outcome;
}

inline QCoro::Task<> makeIdentity(QString folder, std::shared_ptr<std::shared_ptr<Identity>> out) {
    *out = co_await Identity::init(folder);
}

// A device identity of its own, kept in folder.
inline std::shared_ptr<Identity> newIdentity(const QString& folder) {
    auto out = std::make_shared<std::shared_ptr<Identity>>();
    const Outcome made = finish(makeIdentity(folder, out));
    if (made.error)
        qFatal("identity: %s", qPrintable(*made.error));
    return *out;
}

inline QCoro::Task<bool> answerAfter(std::chrono::milliseconds delay, bool answer) {
    co_await QCoro::sleepFor(delay);
    co_return answer;
}

// A TransferServer whose callbacks are recorded for the test to inspect. The
// record outlives the fixture, since connections may still end after a test.
class Receiver {
public:
    struct Request {
        FileHeader header;
        std::optional<QString> fingerprint;
    };
    struct Done {
        std::optional<QStringList> paths;
        std::optional<QString> error;
    };
    using Decide = std::function<QCoro::Task<bool>(FileHeader, std::optional<QString>)>;
    using OnStart = std::function<void(const QString&, const FileHeader&)>;

    struct Record {
        // Accepts everything unless a test says otherwise.
        Decide decide = [](FileHeader, std::optional<QString>) { return answerAfter(0ms, true); };
        OnStart onStart;
        QList<Request> requests;
        QStringList starts;
        QMap<QString, Done> done;
        double lastProgress = -1;
    };

    explicit Receiver(const QString& dir, std::shared_ptr<const Identity> identity = {},
                      TransferTimings timings = quickTimings())
        : record(std::make_shared<Record>())
        , server(
              dir, identity,
              [r = record](FileHeader header,
                           std::optional<QString> fingerprint) -> QCoro::Task<bool> {
                  r->requests.append({header, fingerprint});
                  return r->decide(std::move(header), std::move(fingerprint));
              },
              [r = record](const QString& id, const FileHeader& header) {
                  r->starts.append(id);
                  if (r->onStart)
                      r->onStart(id, header);
              },
              [r = record](const QString&, double fraction) { r->lastProgress = fraction; },
              [r = record](const QString& id, const std::optional<QStringList>& paths,
                           const std::optional<TransferError>& error) {
                  QVERIFY2(!r->done.contains(id), "onDone twice for one connection");
                  r->done.insert(id, {paths, error ? std::optional(error->message) : std::nullopt});
              }) {
        server.setTimings(timings);
        const auto started = finish(startServer());
        QVERIFY2(!started.error, qPrintable(started.error.value_or(QString())));
    }

    QCoro::Task<> startServer() { port = co_await server.start(); }

    std::shared_ptr<Record> record;
    Decide& decide = record->decide;
    OnStart& onStart = record->onStart;
    QList<Request>& requests = record->requests;
    QStringList& starts = record->starts;
    QMap<QString, Done>& done = record->done;
    double& lastProgress = record->lastProgress;

    TransferServer server;
    quint16 port = 0;
};

// Every file and folder below root: relative path to content ("/" marks a folder).
inline QMap<QString, QByteArray> treeOf(const QString& root) {
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            tree.insert(relative, "/");
        } else {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                tree.insert(relative, file.readAll());
        }
    }
    return tree;
}

// The hidden folder in which a running transfer builds its items (the first
// one found), or an empty text when there is none.
inline QString partialFolder(const QString& saveDir) {
    const QStringList found =
        QDir(saveDir).entryList({".marshlight-partial-*"}, QDir::Dirs | QDir::Hidden);
    return found.isEmpty() ? QString() : saveDir + "/" + found.first();
}

inline void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// Bytes that differ from file to file and from position to position.
inline QByteArray patterned(qint64 size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2166136261u ^ quint32(seed);
    for (qint64 i = 0; i < size; ++i) {
        state = state * 16777619u + 12345u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

inline QByteArray framedJson(const QByteArray& json) {
    char length[4];
    qToBigEndian(quint32(json.size()), length);
    return QByteArray("MRSH") + QByteArray(length, 4) + json;
}

// A connection made by hand: writes bytes, collects what comes back.
class RawPeer {
public:
    // from: the local address to connect from (another device, as far as
    // the receiver can tell), else the system's choice.
    RawPeer(quint16 port, bool tls = false, const QHostAddress& from = {})
        : socket(tls ? new QSslSocket : new QTcpSocket) {
        if (!from.isNull() && !socket->bind(from))
            qFatal("cannot bind to %s", qPrintable(from.toString()));
        QObject::connect(socket.get(), &QIODevice::readyRead, socket.get(),
                         [this] { replies += socket->readAll(); });
        if (auto* ssl = qobject_cast<QSslSocket*>(socket.get())) {
            QObject::connect(ssl, &QSslSocket::sslErrors, ssl,
                             [ssl](const QList<QSslError>&) { ssl->ignoreSslErrors(); });
            // Connected first, then encrypted: a socket bound to an address
            // beforehand never starts its handshake otherwise.
            ssl->connectToHost(QStringLiteral("127.0.0.1"), port);
            if (QTest::qWaitFor([&] { return connected() || !ssl->isOpen(); }, 10000) &&
                connected())
                ssl->startClientEncryption();
            [[maybe_unused]] const bool ready =
                QTest::qWaitFor([&] { return ssl->isEncrypted() || !connected(); }, 10000);
        } else {
            socket->connectToHost(QStringLiteral("127.0.0.1"), port);
            [[maybe_unused]] const bool ready = QTest::qWaitFor(
                [&] { return socket->state() == QAbstractSocket::ConnectedState; }, 10000);
        }
    }

    bool connected() const { return socket->state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray& bytes) {
        socket->write(bytes);
        socket->flush();
    }
    // Waits until the receiver closed the connection.
    bool waitClosed(int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return !connected(); }, timeoutMs);
    }

    std::unique_ptr<QTcpSocket> socket;
    QByteArray replies;
};
