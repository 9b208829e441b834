#pragma once

#include <QHash>
#include <QString>
#include <memory>

class QAbstractSocket;

// Counts the connections that have not yet delivered their header, per
// remote address and in all, so that a neighbour opening many connections
// and sending little cannot hold more than a few of them (and their buffers)
// at once. A connection keeps its place until release() or until its socket
// is destroyed, whichever comes first (also after the gate is gone).
class ConnectionGate {
public:
    ConnectionGate(int perAddress, int inAll);

    // True when the connection may stay (it already had a place, or there
    // is one free); false when it is one too many and should be closed.
    bool admit(QAbstractSocket* socket);
    // The connection's header is in: its place goes to the next one.
    void release(QAbstractSocket* socket);

private:
    struct Counts;
    class Place;

    std::shared_ptr<Counts> _counts;
};
