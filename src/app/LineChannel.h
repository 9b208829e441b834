#pragma once

#include "platform/Wakeup.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QLocalSocket>
#include <chrono>
#include <optional>

// One local-socket connection that carries lines: connect, write a line, read
// a line of bounded length, each with a time-out and without blocking the loop.
// Owns its socket; closing it ends the connection. A negative time-out waits
// for ever.
class LineChannel : public QObject {
    Q_OBJECT
public:
    // Takes over an accepted socket, or makes a new one when none is given.
    explicit LineChannel(QLocalSocket* socket = nullptr, QObject* parent = nullptr);

    QLocalSocket& socket() { return *_socket; }

    QCoro::Task<bool> connectTo(QString path, std::chrono::milliseconds timeout);
    // True once every byte is handed to the system.
    QCoro::Task<bool> writeLine(QByteArray line, std::chrono::milliseconds timeout);
    // The next line with its newline; none on time-out, on close before a whole
    // line, or when the line would be longer than maxSize.
    QCoro::Task<std::optional<QByteArray>> readLine(qsizetype maxSize,
                                                    std::chrono::milliseconds timeout);

private:
    QLocalSocket* _socket;
    Wakeup _activity;
    QByteArray _buffer;
};
