#pragma once

#include "platform/Wakeup.h"

class QAbstractSocket;

// Wakes a coroutine on anything that happens to a socket: data arrived, data
// left, the peer closed, an error. The coroutine then looks at the socket's
// state itself, so no event is ever lost between two waits.
class SocketActivity : public Wakeup {
    Q_OBJECT
public:
    // Becomes a child of socket and lives as long as it does.
    explicit SocketActivity(QAbstractSocket* socket);
};
