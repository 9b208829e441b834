#include "cli/terminal.h"

#include "platform/startDetached.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

QCoro::Task<> quitAfter(std::function<QCoro::Task<>()> beforeQuit) {
    try {
        co_await beforeQuit();
    } catch (const std::exception&) {
        // Quitting was asked for; it happens anyway.
    }
    QCoreApplication::exit(0);
}

} // namespace

void quitOnTerminationSignals(std::function<QCoro::Task<>()> beforeQuit) {
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp,
                     [beforeQuit, quitting = false]() mutable {
                         char byte;
                         [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
                         if (!beforeQuit || std::exchange(quitting, true)) {
                             QCoreApplication::exit(0);
                             return;
                         }
                         startDetached(quitAfter(beforeQuit));
                     });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

StdinLines::StdinLines(QObject* parent)
    : QObject(parent)
    , _notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this)) {
    connect(_notifier, &QSocketNotifier::activated, this, &StdinLines::readAvailable);
}

void StdinLines::readAvailable() {
    char buffer[4096];
    const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        _notifier->setEnabled(false);
        _atEnd = true;
        _arrived.notify();
        return;
    }
    _partial.append(buffer, n);
    for (qsizetype end; (end = _partial.indexOf('\n')) >= 0;) {
        _lines.append(QString::fromUtf8(_partial.left(end)).trimmed());
        _partial.remove(0, end + 1);
    }
    _arrived.notify();
}

QCoro::Task<std::optional<QString>> StdinLines::next(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (_lines.isEmpty() && !_atEnd) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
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
