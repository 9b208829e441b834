#include "discovery/AvahiConnection.h"

#include <QDebug>
#include <avahi-common/error.h>

namespace {

constexpr int reopenDelayMs = 1000;

} // namespace

AvahiConnection::AvahiConnection() {
    _reopen.setSingleShot(true);
    _reopen.setInterval(reopenDelayMs);
    connect(&_reopen, &QTimer::timeout, this, &AvahiConnection::_open);
    _open();
}

AvahiConnection::~AvahiConnection() {
    if (_client)
        avahi_client_free(_client);
}

bool AvahiConnection::isConnected() const {
    return _client && (_state == AVAHI_CLIENT_S_RUNNING || _state == AVAHI_CLIENT_S_REGISTERING ||
                       _state == AVAHI_CLIENT_S_COLLISION);
}

void AvahiConnection::_open() {
    // With NO_FAIL the client also exists while the daemon is down and connects
    // as soon as it appears; it only fails when the system bus itself is gone.
    int error = 0;
    AvahiClient* client =
        avahi_client_new(_poll.api(), AVAHI_CLIENT_NO_FAIL, onClientState, this, &error);
    if (!client) {
        qDebug().noquote() << "[marshlight] DNS-SD:" << avahi_strerror(error);
        _state = AVAHI_CLIENT_FAILURE;
        _reopen.start();
        return;
    }
    _client = client;
}

void AvahiConnection::onClientState(AvahiClient* client, AvahiClientState state, void* self) {
    auto* connection = static_cast<AvahiConnection*>(self);
    // The first report can come from inside avahi_client_new, before it returned.
    connection->_client = client;
    connection->_state = state;
    Q_EMIT connection->stateChanged(state);
    if (state == AVAHI_CLIENT_FAILURE) {
        // A failed client never recovers: make a new one, outside Avahi's callback.
        QTimer::singleShot(0, connection, [connection, client] {
            if (connection->_client != client)
                return;
            avahi_client_free(client);
            connection->_client = nullptr;
            connection->_reopen.start();
        });
    }
}
