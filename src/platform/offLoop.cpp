/*
 * A shared Outcome holds the promise the caller awaits and any exception the pool job caught, so
 * both sides can reach it whichever of them finishes last.
 */
#include "platform/offLoop.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <memory>

namespace {

struct Outcome {
    QPromise<void> done;
    std::exception_ptr error;
};

} // namespace

QCoro::Task<> offLoop(std::function<void()> work) {
    auto outcome = std::make_shared<Outcome>();
    const QFuture<void> done = outcome->done.future();
    outcome->done.start();
    QThreadPool::globalInstance()->start([work = std::move(work), outcome] {
        try {
            work();
        } catch (...) {
            // Kept for the awaiting side, which throws it again once the future completes.
            outcome->error = std::current_exception();
        }
        outcome->done.finish();
    });
    co_await done;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
}
