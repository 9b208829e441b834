#pragma once

#include <QCoro/QCoroTask>

namespace detail {
template <typename E> QCoro::Task<bool> raisesTask(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (const E&) {
        co_return true;
    }
    co_return false;
}
} // namespace detail

// Runs the task to its end and tells whether it raised E. (QCoro::waitFor does
// not return when a task raises, so the error is caught inside.)
template <typename E> bool raises(QCoro::Task<> task) {
    return QCoro::waitFor(detail::raisesTask<E>(std::move(task)));
}
