#include "protocol/asciiName.h"

#include <QList>

namespace {

constexpr qsizetype maxLength = 60;

} // namespace

QString asciiName(const QString& name) {
    QString out;
    bool inSpace = false;
    for (const char32_t codePoint : name.toUcs4()) {
        if (codePoint <= 32 || codePoint > 126) {
            inSpace = true;
            continue;
        }
        if (inSpace && !out.isEmpty())
            out += QLatin1Char(' ');
        inSpace = false;
        out += QChar(char16_t(codePoint));
    }
    // Leading and trailing spaces are never written above; the cut may end in a space.
    out.truncate(maxLength);
    return out.isEmpty() ? QStringLiteral("Device") : out;
}
