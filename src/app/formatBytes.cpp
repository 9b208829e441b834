#include "app/formatBytes.h"

#include <array>

// Divides by 1000 until the value is below 1000 or the unit is TB. Values below 10 get one
// decimal: 1500 gives "1.5 KB", 15000 gives "15 KB", 999 gives "999 B".
QString formatBytes(qint64 n) {
    static const std::array<const char*, 5> units = {"B", "KB", "MB", "GB", "TB"};
    double v = double(n);
    std::size_t i = 0;
    while (v >= 1000 && i < units.size() - 1) {
        v /= 1000;
        ++i;
    }
    if (i == 0)
        return QStringLiteral("%1 B").arg(n);
    return QStringLiteral("%1 %2").arg(v, 0, 'f', v < 10 ? 1 : 0).arg(QLatin1String(units[i]));
}
