#include "protocol/TlsListener.h"

#include <QSslSocket>

TlsListener::TlsListener(Admit admit, QObject* parent)
    : QSslServer(parent)
    , _admit(std::move(admit)) {}

void TlsListener::incomingConnection(qintptr descriptor) {
    QSslServer::incomingConnection(descriptor);
    // The new connection's socket is the listener's newest child until its
    // handshake is done.
    const QObjectList& children = this->children();
    auto* socket = children.isEmpty() ? nullptr : qobject_cast<QSslSocket*>(children.last());
    if (!socket || socket->socketDescriptor() != descriptor)
        return;
    if (!_admit(socket)) {
        socket->abort();
        socket->deleteLater();
    }
}
