#pragma once

#include "discovery/QtAvahiPoll.h"

#include <QObject>
#include <QTimer>
#include <avahi-client/client.h>

// The one connection to the Avahi daemon that registrations and browse
// operations share. It survives the daemon going away and coming back; whoever
// holds Avahi objects made through it follows stateChanged.
class AvahiConnection : public QObject {
    Q_OBJECT
public:
    AvahiConnection();
    ~AvahiConnection() override;

    // The client, or null while none could be made. Valid until the next stateChanged.
    AvahiClient* client() const { return _client; }
    AvahiClientState state() const { return _state; }
    // The daemon answers: objects can be made and used.
    bool isConnected() const;
    // Registrations can be committed (the host name is established).
    bool isRunning() const { return isConnected() && _state == AVAHI_CLIENT_S_RUNNING; }

Q_SIGNALS:
    // Emitted with the new state. On AVAHI_CLIENT_CONNECTING and AVAHI_CLIENT_FAILURE
    // every object made through the client must be freed before the slot returns.
    void stateChanged(AvahiClientState state);

private:
    static void onClientState(AvahiClient* client, AvahiClientState state, void* self);
    void _open();

    QtAvahiPoll _poll;
    AvahiClient* _client = nullptr;
    AvahiClientState _state = AVAHI_CLIENT_CONNECTING;
    QTimer _reopen;
};
