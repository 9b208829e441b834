#pragma once

#include "discovery/DnsSd.h"

// DNS-SD inside one process: every instance shares one simulated network, so
// registrations made through one are browsed through another. Events arrive on
// the event loop in the order they happened, never inside the call that caused
// them. The static hooks let tests shape what the network reports.
class InProcessDnsSd : public DnsSd {
public:
    std::shared_ptr<DnsSdRegistration> createRegistration(DnsSdService service) override;
    std::shared_ptr<DnsSdBrowser> createBrowser(QString type) override;

    // Forgets every registration and hook (running objects stay, but see nothing).
    static void reset();
    // The next count resolutions of the instance name fail.
    static void failResolves(const QString& name, int count);
    // Resolutions of the instance name report this host ("" for none); default "127.0.0.1".
    static void setResolvedHost(const QString& name, const QString& host);
    // How many resolutions of the instance name were asked for.
    static int resolveCount(const QString& name);
    // While off, the network reports nothing by itself: registrations still take
    // their names, but browse operations only see what deliver() hands them.
    static void setAutomatic(bool automatic);
    // Hands one event to every running browse operation of the service's type.
    static void deliver(DnsSdEvent kind, const DnsSdService& service);
    // While unavailable every operation raises DnsSdUnavailable.
    static void setAvailable(bool available);
};
