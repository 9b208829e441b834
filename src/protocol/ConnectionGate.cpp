/*
 * Each admitted socket gets a Place child, which raises the shared counts when it is created and
 * lowers them when it is destroyed, whether through release() or through the socket's own
 * deletion. The counts sit behind a shared_ptr, so Places that outlive the gate still find them.
 */
#include "protocol/ConnectionGate.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>

struct ConnectionGate::Counts {
    int perAddress;
    int inAll;
    int count = 0;
    QHash<QString, int> byAddress;
};

// A connection's place, owned by its socket: it is given back when the
// socket goes, however the connection ends.
class ConnectionGate::Place : public QObject {
public:
    Place(std::shared_ptr<Counts> counts, QString address, QAbstractSocket* socket)
        : QObject(socket)
        , _counts(std::move(counts))
        , _address(std::move(address)) {
        setObjectName(name());
    }
    ~Place() override {
        --_counts->count;
        const auto it = _counts->byAddress.find(_address);
        // Erases the address once its count drops to zero, so the hash keeps no entry for peers
        // with nothing pending.
        if (it != _counts->byAddress.end() && --*it <= 0)
            _counts->byAddress.erase(it);
    }

    static QString name() { return QStringLiteral("connectionGatePlace"); }
    static Place* of(QAbstractSocket* socket) {
        return dynamic_cast<Place*>(
            socket->findChild<QObject*>(name(), Qt::FindDirectChildrenOnly));
    }

private:
    std::shared_ptr<Counts> _counts;
    QString _address;
};

ConnectionGate::ConnectionGate(int perAddress, int inAll)
    : _counts(std::make_shared<Counts>(Counts{perAddress, inAll, 0, {}})) {}

bool ConnectionGate::admit(QAbstractSocket* socket) {
    // A socket that is already admitted is not counted twice.
    if (Place::of(socket))
        return true;
    const QString address = socket->peerAddress().toString();
    Counts& counts = *_counts;
    const int fromThere = counts.byAddress.value(address);
    // For example, with perAddress 2, a third pending connection from one address is refused even
    // while the total is below inAll.
    if (counts.count >= counts.inAll || fromThere >= counts.perAddress)
        return false;
    counts.byAddress.insert(address, fromThere + 1);
    ++counts.count;
    new Place(_counts, address, socket);
    return true;
}

void ConnectionGate::release(QAbstractSocket* socket) {
    // Deleting null does nothing, so releasing a socket that was never admitted, or was already
    // released, has no effect.
    delete Place::of(socket);
}
