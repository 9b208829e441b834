#pragma once

#include "app/InstanceRequest.h"

#include <QCoro/QCoroTask>
#include <optional>

class AppModel;

// Carries out a one-shot command handed over by another process (a setter,
// pairing, removing, sending to a device) on the running model, so the window
// shows it at once. None for requests that need a window.
QCoro::Task<std::optional<InstanceReply>> answerModelRequest(InstanceRequest request,
                                                             AppModel* model);
