/*
 * Wakes its waiting coroutine through the inherited notify on every socket signal that marks data
 * arriving or leaving, a state change or an error, so a single wait covers them all.
 */
#include "protocol/SocketActivity.h"

#include <QSslSocket>

SocketActivity::SocketActivity(QAbstractSocket* socket)
    : Wakeup(socket) {
    connect(socket, &QIODevice::readyRead, this, &Wakeup::notify);
    connect(socket, &QIODevice::bytesWritten, this, &Wakeup::notify);
    connect(socket, &QAbstractSocket::disconnected, this, &Wakeup::notify);
    connect(socket, &QAbstractSocket::errorOccurred, this, &Wakeup::notify);
    connect(socket, &QAbstractSocket::stateChanged, this, &Wakeup::notify);
    // Only TLS sockets have these signals: a finished handshake and encrypted bytes leaving the
    // socket each wake the coroutine too.
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
        connect(tls, &QSslSocket::encrypted, this, &Wakeup::notify);
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &Wakeup::notify);
    }
}
