#pragma once

#include "app/InstanceRequest.h"

#include <QCoro/QCoroTask>
#include <optional>

// A command that changes something: carried out by the instance that holds
// this profile (the window or `run`) when one runs, so it shows at once;
// otherwise on a model of the command's own. Its exit code.
QCoro::Task<int> runOneShot(InstanceRequest request);

// Hands request to the running instance and prints its answer; the exit code,
// or none when no instance runs.
QCoro::Task<std::optional<int>> handOverToInstance(InstanceRequest request);
