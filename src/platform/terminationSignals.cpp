/*
 * Turns SIGINT and SIGTERM into event-loop work through a socket pair. The handler writes one
 * byte, and a QSocketNotifier on the other end wakes the loop. The loop then runs beforeQuit in a
 * detached task before exiting, or exits at once.
 */
#include "platform/terminationSignals.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX)

#include "platform/startDetached.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Index 0 is the read end watched by the loop, and index 1 is the write end the handler uses. Both
// are -1 until set up.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    // write() is async-signal-safe, which is why the handler does nothing else. A failed write is
    // ignored.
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
    // A second call returns here, so only the first beforeQuit is ever installed.
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp,
                     [beforeQuit, quitting = false]() mutable {
                         char byte;
                         [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
                         // exchange returns the old flag. The first signal sets it and goes on,
                         // and any later signal exits without waiting.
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

#else

void quitOnTerminationSignals(std::function<QCoro::Task<>()>) {}

#endif
