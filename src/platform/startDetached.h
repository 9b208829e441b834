#pragma once

#include <QCoro/QCoroTask>

// Starts a sequence on the event loop on purpose without waiting for it.
// The sequence keeps running after this returns; an error that escapes it is
// written to the debug log instead of being lost silently.
void startDetached(QCoro::Task<> task);
