#include "platform/startDetached.h"

#include <QDebug>
#include <exception>

namespace {

QCoro::Task<> logFailure(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        qDebug().noquote() << "[marshlight]" << error.what();
    } catch (...) {
        qDebug().noquote() << "[marshlight] unknown error";
    }
}

} // namespace

void startDetached(QCoro::Task<> task) {
    // A QCoro task that is dropped keeps running and frees itself when it ends.
    [[maybe_unused]] auto running = logFailure(std::move(task));
}
