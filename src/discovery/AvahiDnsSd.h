#pragma once

#include "discovery/DnsSd.h"

#include <memory>

class AvahiConnection;

// DNS-SD through the Avahi daemon, driven by the Qt event loop. While the daemon
// is not reachable every operation raises DnsSdUnavailable and running browse
// operations report a failed event; when it comes back, started registrations
// and browse operations resume by themselves. Resolution is for IPv4 and reports
// the address as host.
class AvahiDnsSd : public DnsSd {
public:
    AvahiDnsSd();
    ~AvahiDnsSd() override;

    std::shared_ptr<DnsSdRegistration> createRegistration(DnsSdService service) override;
    std::shared_ptr<DnsSdBrowser> createBrowser(QString type) override;

    // Whether the daemon answers right now.
    bool isAvailable() const;

private:
    std::shared_ptr<AvahiConnection> _connection;
};
