#include "app/InstanceServer.h"

#include "app/LineChannel.h"
#include "platform/privateFolder.h"
#include "platform/startDetached.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QStandardPaths>

using namespace std::chrono_literals;

namespace {

// One name per profile: the folder that holds the identity and settings.
std::optional<QString> pathFor(const QString& suffix) {
    const auto folder = privateRuntimeFolder();
    if (!folder)
        return std::nullopt;
    const QString profile = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QByteArray digest =
        QCryptographicHash::hash(profile.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return *folder + QLatin1Char('/') + QString::fromLatin1(digest) + suffix;
}

} // namespace

InstanceServer::InstanceServer(QObject* parent)
    : QObject(parent) {
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = _server.nextPendingConnection())
            startDetached(serve(socket));
    });
}

InstanceServer::~InstanceServer() = default;

std::optional<QString> InstanceServer::socketPath() {
    return pathFor(QStringLiteral(".socket"));
}

InstanceServer::Claim InstanceServer::claim() {
    const auto lockPath = pathFor(QStringLiteral(".lock"));
    const auto socket = socketPath();
    if (!lockPath || !socket) {
        qDebug().noquote() << "[marshlight] no private runtime folder; running without the "
                              "single-instance socket";
        return Claim::unavailable;
    }
    // The lock, not the socket, decides: it is released when its process ends,
    // however it ends, and two starts at once cannot both take it.
    auto lock = std::make_unique<QLockFile>(*lockPath);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return Claim::heldByOther;
    // A socket file left by a process that ended without cleaning up.
    QLocalServer::removeServer(*socket);
    if (!_server.listen(*socket)) {
        qDebug().noquote() << "[marshlight] cannot listen on" << *socket << _server.errorString();
        return Claim::unavailable;
    }
    _lock = std::move(lock);
    return Claim::claimed;
}

QCoro::Task<> InstanceServer::serve(QLocalSocket* accepted) {
    auto* channel = new LineChannel(accepted, this);
    const auto finish = qScopeGuard([channel] {
        channel->socket().abort();
        channel->deleteLater();
    });
    if (!peerIsThisUser(accepted->socketDescriptor()))
        co_return;
    const auto line = co_await channel->readLine(maxInstanceLine, _readTimeout);
    if (!line)
        co_return;
    InstanceReply reply;
    if (const auto request = decodeRequest(*line); !request) {
        reply.error = QStringLiteral("bad request");
    } else if (!_handler) {
        reply.error = QStringLiteral("not ready");
    } else {
        reply = co_await _handler(*request);
    }
    // Named, not a temporary of the awaited call: g++ 12 may destroy those twice.
    const QByteArray answer = encodeReply(reply);
    co_await channel->writeLine(answer, 5s);
    channel->socket().disconnectFromServer();
}

QCoro::Task<std::optional<InstanceReply>> askRunningInstance(InstanceRequest request,
                                                             std::chrono::milliseconds timeout) {
    const auto path = InstanceServer::socketPath();
    if (!path)
        co_return std::nullopt;
    LineChannel channel;
    if (!co_await channel.connectTo(*path, 2s) ||
        !peerIsThisUser(channel.socket().socketDescriptor()))
        co_return std::nullopt;
    // From here on an instance runs: no answer is its failure, not a reason to
    // do the work a second time elsewhere.
    const InstanceReply silent{false, {}, QStringLiteral("the running instance did not answer")};
    const QByteArray line = encodeRequest(request);
    if (!co_await channel.writeLine(line, 5s))
        co_return silent;
    const auto answer = co_await channel.readLine(maxInstanceLine, timeout);
    const auto reply = answer ? decodeReply(*answer) : std::nullopt;
    co_return reply.value_or(silent);
}
