#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// Runs task to its end; the text its job shows when it failed (a TransferError's
// message, else the error's own text), none when it succeeded.
QCoro::Task<std::optional<QString>> failureText(QCoro::Task<> task);
