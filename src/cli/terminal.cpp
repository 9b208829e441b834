/*
 * Reads standard input in chunks whenever the notifier reports data, splits whole lines out of a
 * byte buffer and queues them. next() waits on the shared wakeup until a line is queued, input
 * ends or the deadline passes.
 */
#include "cli/terminal.h"

#include "platform/timeLeft.h"

#include <QSocketNotifier>
#include <unistd.h>

StdinLines::StdinLines(QObject* parent)
    : QObject(parent)
    , _notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this)) {
    connect(_notifier, &QSocketNotifier::activated, this, &StdinLines::readAvailable);
}

void StdinLines::readAvailable() {
    char buffer[4096];
    const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // Zero means end of input and a negative result an error. Both stop reading for good, and the
    // notify lets a waiting next() see _atEnd.
    if (n <= 0) {
        _notifier->setEnabled(false);
        _atEnd = true;
        _arrived.notify();
        return;
    }
    _partial.append(buffer, n);
    // Only text up to a newline becomes a line; a tail without one stays in _partial.
    for (qsizetype end; (end = _partial.indexOf('\n')) >= 0;) {
        _lines.append(QString::fromUtf8(_partial.left(end)).trimmed());
        _partial.remove(0, end + 1);
    }
    _arrived.notify();
}

QCoro::Task<std::optional<QString>> StdinLines::next(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (_lines.isEmpty() && !_atEnd) {
        const auto left = timeLeft(deadline);
        if (left.count() <= 0)
            co_return std::nullopt;
        co_await _arrived.wait(left);
    }
    if (_lines.isEmpty())
        co_return std::nullopt;
    co_return _lines.takeFirst();
}

bool stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}
