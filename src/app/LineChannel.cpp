/*
 * Implements LineChannel by waiting on one Wakeup that every socket signal notifies. After any
 * activity each loop rechecks the socket and then waits again for the time left. Each call turns
 * its time-out into a deadline once, so repeated wakeups do not restart the clock.
 */
#include "app/LineChannel.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// A negative time-out waits for ever.
std::optional<steady_clock::time_point> deadlineAfter(milliseconds timeout) {
    if (timeout < 0ms)
        return std::nullopt;
    return steady_clock::now() + timeout;
}

// Time left until deadline, never negative (a negative wait would be for ever).
milliseconds leftUntil(std::optional<steady_clock::time_point> deadline) {
    if (!deadline)
        return -1ms;
    return std::max(0ms, duration_cast<milliseconds>(*deadline - steady_clock::now()));
}

} // namespace

LineChannel::LineChannel(QLocalSocket* socket, QObject* parent)
    : QObject(parent)
    , _socket(socket ? socket : new QLocalSocket) {
    // Reparenting makes the channel own an accepted socket as well, so deleting the channel
    // deletes it.
    _socket->setParent(this);
    connect(_socket, &QLocalSocket::readyRead, &_activity, &Wakeup::notify);
    connect(_socket, &QLocalSocket::connected, &_activity, &Wakeup::notify);
    connect(_socket, &QLocalSocket::disconnected, &_activity, &Wakeup::notify);
    connect(_socket, &QLocalSocket::bytesWritten, &_activity, &Wakeup::notify);
    connect(_socket, &QLocalSocket::errorOccurred, &_activity, &Wakeup::notify);
}

QCoro::Task<bool> LineChannel::connectTo(QString path, milliseconds timeout) {
    const auto deadline = deadlineAfter(timeout);
    _socket->connectToServer(path);
    while (_socket->state() == QLocalSocket::ConnectingState) {
        // A failed wait only ends the loop; the state decides the result, so a connection made
        // just as the deadline hits still counts.
        if (!co_await _activity.wait(leftUntil(deadline)))
            break;
    }
    co_return _socket->state() == QLocalSocket::ConnectedState;
}

QCoro::Task<bool> LineChannel::writeLine(QByteArray line, milliseconds timeout) {
    const auto deadline = deadlineAfter(timeout);
    // A short write fails at once.
    if (_socket->write(line) != line.size())
        co_return false;
    // A disconnect while bytes are still queued fails the write instead of waiting out the
    // deadline.
    while (_socket->bytesToWrite() > 0) {
        if (_socket->state() != QLocalSocket::ConnectedState ||
            !co_await _activity.wait(leftUntil(deadline)))
            co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<QByteArray>> LineChannel::readLine(qsizetype maxSize,
                                                             milliseconds timeout) {
    const auto deadline = deadlineAfter(timeout);
    for (;;) {
        // Reads only enough to fill the buffer to maxSize + 1 bytes, so one byte over with no
        // newline proves the line too long. With maxSize 10 and 4 bytes buffered, at most 7 are
        // read.
        _buffer += _socket->read(maxSize + 1 - _buffer.size());
        if (const qsizetype end = _buffer.indexOf('\n'); end >= 0) {
            QByteArray line = _buffer.left(end + 1);
            // Bytes after the newline stay in the buffer for the next call.
            _buffer.remove(0, end + 1);
            co_return line;
        }
        // The buffer is searched before the state is checked, so a line that arrived before the
        // peer closed is still returned.
        if (_buffer.size() > maxSize || _socket->state() != QLocalSocket::ConnectedState)
            co_return std::nullopt;
        // Waits only when the socket has nothing unread; otherwise it loops to read again.
        if (_socket->bytesAvailable() == 0 && !co_await _activity.wait(leftUntil(deadline)))
            co_return std::nullopt;
    }
}
