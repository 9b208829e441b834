/*
 * The flag is raised with exchange, so only the first cancel() runs the action.
 */
#include "protocol/Cancellation.h"

void Cancellation::cancel() {
    if (_cancelled.exchange(true))
        return;
    if (_action)
        _action();
}

void Cancellation::onCancel(std::function<void()> action) {
    _action = std::move(action);
}
