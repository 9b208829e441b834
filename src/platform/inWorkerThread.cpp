#include "platform/inWorkerThread.h"

#include "platform/Wakeup.h"

#include <QThread>

QCoro::Task<> inWorkerThread(std::function<void()> work) {
    Wakeup ended;
    QThread* thread = QThread::create(std::move(work));
    // finished comes from the worker; both connections deliver it on this
    // thread's loop. The thread object outlives this call when the caller goes
    // away first, and deletes itself once the work is done.
    QObject::connect(thread, &QThread::finished, &ended, &Wakeup::notify);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    co_await ended.wait();
}
