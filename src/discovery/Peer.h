#pragma once

#include <QString>
#include <optional>

// One other device as DNS-SD shows it. Immutable once built: a changed service
// yields a new Peer that replaces the old one.
struct Peer {
    QString name;        // the TXT "n" when present and non-empty, else the instance name
    QString serviceName; // the DNS-SD instance name: unique in the discovery table
    QString host;        // as reported by the DNS-SD service, used unchanged to connect
    int port = 0;
    int version = 2;
    std::optional<QString> key; // the peer's fingerprint, for version 4 or more

    bool operator==(const Peer&) const = default;
};
