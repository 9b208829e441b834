#pragma once

#include <avahi-common/watch.h>

// Runs libavahi-client on the Qt event loop: its file watches become
// QSocketNotifiers and its timeouts QTimers. Must outlive every Avahi object
// made with api().
class QtAvahiPoll {
public:
    QtAvahiPoll();
    QtAvahiPoll(const QtAvahiPoll&) = delete;
    QtAvahiPoll& operator=(const QtAvahiPoll&) = delete;

    const AvahiPoll* api() const { return &_api; }

private:
    AvahiPoll _api;
};
