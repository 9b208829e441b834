#pragma once

#include <QCoro/QCoroTask>
#include <functional>

// Ends the event loop with exit code 0 on SIGINT or SIGTERM, after
// beforeQuit (when given) has run to its end; a second signal does not wait
// for it. The signal handler only writes to a pipe; the event loop does the
// rest. Does nothing where the system has no such signals.
void quitOnTerminationSignals(std::function<QCoro::Task<>()> beforeQuit = {});
