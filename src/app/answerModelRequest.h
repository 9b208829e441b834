#pragma once

#include "app/InstanceRequest.h"

#include <QCoro/QCoroTask>
#include <optional>

class AppModel;

// Carries out a one-shot command (a setter, pairing, removing, sending to a
// device) on a started model: the running instance's, for a command another
// process handed over, so the window shows it at once; or the command's own.
// The reply holds what the command prints. None for requests that need a window.
QCoro::Task<std::optional<InstanceReply>> answerModelRequest(InstanceRequest request,
                                                             AppModel* model);
