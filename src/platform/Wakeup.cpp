/*
 * Suspends one coroutine at a time. The Awaiter stores its handle and arms the single-shot timer.
 * notify() posts one queued resumeWaiting(), with _scheduled folding repeated calls into that one.
 * A timeout sets _timedOut and resumes the coroutine directly.
 */
#include "platform/Wakeup.h"

struct Wakeup::Awaiter {
    Wakeup* wakeup;
    std::chrono::milliseconds timeout;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        Q_ASSERT(!wakeup->_waiting);
        wakeup->_waiting = handle;
        wakeup->_timedOut = false;
        if (timeout.count() >= 0)
            wakeup->_timer.start(timeout);
    }
    bool await_resume() const noexcept { return !wakeup->_timedOut; }
};

Wakeup::Wakeup(QObject* parent)
    : QObject(parent) {
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, [this] {
        _timedOut = true;
        resumeWaiting();
    });
}

Wakeup::~Wakeup() = default;

void Wakeup::notify() {
    // A notify() that comes while nothing waits is dropped, not remembered for a later wait().
    if (_scheduled || !_waiting)
        return;
    _scheduled = true;
    QMetaObject::invokeMethod(this, &Wakeup::resumeWaiting, Qt::QueuedConnection);
}

void Wakeup::resumeWaiting() {
    _scheduled = false;
    if (!_waiting)
        return;
    _timer.stop();
    // _waiting is cleared before resuming, so the resumed coroutine can call wait() again straight
    // away.
    std::exchange(_waiting, {}).resume();
}

QCoro::Task<bool> Wakeup::wait(std::chrono::milliseconds timeout) {
    const bool notified = co_await Awaiter{this, timeout};
    co_return notified;
}
