#pragma once

#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Runs work on a thread of its own and resumes the caller on its event loop
// once work has ended, so slow file-system work never holds the loop up. work
// must not touch objects of the loop's thread; it keeps running to its end even
// when the caller is gone.
QCoro::Task<> inWorkerThread(std::function<void()> work);

// The same for work with a result; an exception thrown by work is rethrown to
// the caller.
template <typename T> QCoro::Task<T> inWorkerThread(std::function<T()> work) {
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    // Named rather than a temporary inside the co_await: g++ 12 destroys such
    // temporaries twice.
    std::function<void()> run = [outcome, work = std::move(work)] {
        try {
            outcome->value.emplace(work());
        } catch (...) {
            outcome->error = std::current_exception();
        }
    };
    co_await inWorkerThread(std::move(run));
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}
