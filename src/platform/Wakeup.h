#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <coroutine>

// Lets one coroutine sleep until something calls notify() or a time-out passes.
// However often notify() is called, the sleeper is resumed once, and always
// from the event loop, never from inside the caller of notify(). (Awaiting a
// signal that may fire twice before the first delivery is not safe with the
// QCoro version we build against.)
class Wakeup : public QObject {
    Q_OBJECT
public:
    explicit Wakeup(QObject* parent = nullptr);
    ~Wakeup() override;

    void notify();
    // False when timeout passed first; a negative timeout waits for ever.
    QCoro::Task<bool> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

private:
    struct Awaiter;
    void resumeWaiting();

    QTimer _timer;
    std::coroutine_handle<> _waiting;
    bool _scheduled = false;
    bool _timedOut = false;
};
