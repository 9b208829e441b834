/*
 * Maps receive modes to their stored names and back through one table. Unknown input in either
 * direction falls back to everyone.
 */
#include "app/ReceiveMode.h"

#include <array>
#include <utility>

namespace {

const std::array<std::pair<ReceiveMode, const char*>, 3> names = {{
    {ReceiveMode::everyone, "everyone"},
    {ReceiveMode::known, "known"},
    {ReceiveMode::off, "off"},
}};

} // namespace

QString receiveModeName(ReceiveMode mode) {
    for (const auto& [value, name] : names) {
        if (value == mode)
            return QString::fromLatin1(name);
    }
    // Reached only for a value that is not in the table.
    return QStringLiteral("everyone");
}

ReceiveMode receiveModeFromName(const QString& text) {
    for (const auto& [value, name] : names) {
        if (text == QLatin1String(name))
            return value;
    }
    return ReceiveMode::everyone;
}
