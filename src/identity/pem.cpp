/*
 * Converts between DER octets and PEM text. pemEncode writes the begin line, base64 in
 * 64-character lines and the end line, each ending in a line feed. pemDecode splits on line feeds,
 * trims and drops empty lines. It then takes the first and last remaining lines as markers and
 * decodes everything between them as one base64 string.
 */
#include "identity/pem.h"

#include <QStringList>

namespace {

const QString beginPrefix = QStringLiteral("-----BEGIN ");
const QString endPrefix = QStringLiteral("-----END ");
const QString markerSuffix = QStringLiteral("-----");
constexpr qsizetype lineWidth = 64;

// The size check keeps the length passed to mid non-negative when prefix and suffix would share
// characters. An empty label still passes.
std::optional<QString> labelOf(const QString& line, const QString& prefix) {
    if (!line.startsWith(prefix) || !line.endsWith(markerSuffix) ||
        line.size() < prefix.size() + markerSuffix.size())
        return std::nullopt;
    return line.mid(prefix.size(), line.size() - prefix.size() - markerSuffix.size());
}

} // namespace

QString pemEncode(const QString& label, const QByteArray& der) {
    const QString base64 = QString::fromLatin1(der.toBase64());
    QString text = beginPrefix + label + markerSuffix + u'\n';
    // Example: 100 base64 characters give lines of 64 and 36.
    for (qsizetype i = 0; i < base64.size(); i += lineWidth)
        text += base64.mid(i, lineWidth) + u'\n';
    text += endPrefix + label + markerSuffix + u'\n';
    return text;
}

std::optional<PemBlock> pemDecode(const QString& text) {
    QStringList lines;
    for (const QString& line : text.split(u'\n')) {
        // Trimming also removes the carriage return of CRLF text.
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    if (lines.size() < 2)
        return std::nullopt;
    const auto label = labelOf(lines.first(), beginPrefix);
    const auto endLabel = labelOf(lines.last(), endPrefix);
    if (!label || !endLabel)
        return std::nullopt;
    // Inner lines are joined without regard to their width, so lines of any length are accepted.
    const QByteArray base64 = lines.mid(1, lines.size() - 2).join(QString()).toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    // Invalid base64 is refused, and so is a block with no content.
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return PemBlock{*label, decoded.decoded};
}
