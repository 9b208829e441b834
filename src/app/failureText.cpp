#include "app/failureText.h"

#include "protocol/TransferError.h"

// Awaits the task and turns a thrown TransferError, or any other std::exception, into text. Other
// thrown types are not caught.
QCoro::Task<std::optional<QString>> failureText(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (const TransferError& error) {
        co_return error.message;
    } catch (const std::exception& error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return std::nullopt;
}
