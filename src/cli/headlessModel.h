#pragma once

#include "app/AppModel.h"
#include "app/findPeer.h"

#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The application model as the commands run it: the same settings, identity and
// receive folder as the window, DNS-SD through the system's daemon. Without
// receiving, the run neither listens nor advertises, whatever the stored mode.
std::unique_ptr<AppModel> makeHeadlessModel(bool receiving);

// Runs command on the event loop and returns its exit code; an error that
// escapes it is printed and gives 1.
int runOnEventLoop(std::function<QCoro::Task<int>()> command);
