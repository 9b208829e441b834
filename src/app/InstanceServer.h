#pragma once

#include "app/InstanceRequest.h"

#include <QCoro/QCoroTask>
#include <QLocalServer>
#include <QLockFile>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Holds this user profile for one process (the window or `marshlight-cli run`)
// and takes requests from later starts and one-shot commands over a local
// socket only this user can reach.
class InstanceServer : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        claimed,     // this process holds the profile and listens
        heldByOther, // another process holds it: hand the work to it
        unavailable, // no private folder for the socket: run on without it
    };
    using Handler = std::function<QCoro::Task<InstanceReply>(InstanceRequest)>;

    explicit InstanceServer(QObject* parent = nullptr);
    ~InstanceServer() override;

    Claim claim();
    void setHandler(Handler handler) { _handler = std::move(handler); }
    // How long a connection may take to send its request (tests shorten it).
    void setReadTimeout(std::chrono::milliseconds timeout) { _readTimeout = timeout; }

    // Where the instance of this profile listens; none without a private folder.
    static std::optional<QString> socketPath();

private:
    QCoro::Task<> serve(QLocalSocket* socket);

    std::unique_ptr<QLockFile> _lock;
    QLocalServer _server;
    Handler _handler;
    std::chrono::milliseconds _readTimeout{5000};
};

// Sends one request to the instance that holds this profile and waits for its
// answer (a negative time-out waits for ever); none when no instance listens, a
// failed reply when it does not answer in time.
QCoro::Task<std::optional<InstanceReply>>
askRunningInstance(InstanceRequest request,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
