/*
 * Scans the TXT entries in record order and returns the first case-insensitive key match.
 */
#include "discovery/DnsSd.h"

std::optional<QString> DnsSdService::txtValue(const QString& key) const {
    for (const auto& [k, v] : txt) {
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return v;
    }
    return std::nullopt;
}
