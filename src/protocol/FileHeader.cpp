/*
 * Reads and writes the connection header as JSON. toJson builds the text by hand, with keys in a
 * fixed order and optional keys only when set. fromJson first rejects malformed UTF-8, then parses
 * with Qt and pulls each key through small readers. Those readers fall back to defaults when a key
 * is absent or null, and throw HeaderError when it has the wrong type. fileCount and dataBytes
 * derive their totals from the files list and treat a missing list as a single file.
 */
#include "protocol/FileHeader.h"

#include "platform/jsonString.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <cmath>
#include <limits>

namespace {

void appendKey(QByteArray& out, const char* key) {
    if (!out.endsWith('{'))
        out += ',';
    out += '"';
    out += key;
    out += "\":";
}

bool isAbsent(const QJsonValue& value) {
    return value.isUndefined() || value.isNull();
}

// Any JSON number, truncated toward zero and clamped to the range of qint64.
qint64 readInteger(const QJsonObject& object, const char* key, qint64 fallback) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value))
        return fallback;
    if (!value.isDouble())
        throw HeaderError(std::string("not a number: ") + key);
    constexpr qint64 none = std::numeric_limits<qint64>::min();
    // toInteger succeeds when the double holds a whole number in range, which is the usual case. A
    // genuine min() equals the sentinel and falls through to the clamping below, which returns
    // min() as well.
    if (const qint64 exact = value.toInteger(none); exact != none)
        return exact;
    // Fractions and out-of-range values land here. For example, 3.7 truncates to 3, -2.5 to -2,
    // and 1e30 becomes the largest qint64.
    const double truncated = std::trunc(value.toDouble());
    // The bounds lie just inside qint64's range of about ±9.22e18, so the cast below cannot
    // overflow. Values at or past them clamp to the ends.
    if (!(truncated > -9.2e18))
        return none;
    if (!(truncated < 9.2e18))
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(truncated);
}

// A JSON escape such as "\ud800" names half a character: as invalid as a
// malformed UTF-8 byte, and it could not be written back unchanged.
QString validText(const QJsonValue& value, const char* key) {
    QString text = value.toString();
    if (!text.isValidUtf16())
        throw HeaderError(std::string("not valid Unicode: ") + key);
    return text;
}

QString readText(const QJsonObject& object, const char* key, const QString& fallback) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value))
        return fallback;
    if (!value.isString())
        throw HeaderError(std::string("not a text: ") + key);
    return validText(value, key);
}

std::optional<QString> readOptionalText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value))
        return std::nullopt;
    // Goes through readText so that a present value of the wrong type still throws instead of
    // reading as absent.
    return readText(object, key, {});
}

bool readBool(const QJsonObject& object, const char* key) {
    // Only a JSON true counts. False, the string "true", a number and an absent key all read as
    // false, without an error.
    return object.value(QLatin1String(key)) == QJsonValue(true);
}

FileEntry readEntry(const QJsonValue& value) {
    if (!value.isObject())
        throw HeaderError("a file entry is not an object");
    const QJsonObject object = value.toObject();
    if (!object.value(QLatin1String("p")).isString())
        throw HeaderError("a file entry has no path");
    // The path must be a string, as checked above. The size defaults to 0 and the folder flag to
    // false.
    return {validText(object.value(QLatin1String("p")), "p"), readInteger(object, "s", 0),
            readBool(object, "d")};
}

} // namespace

int FileHeader::fileCount() const {
    if (!files)
        return 1;
    // Folders are excluded, so an empty list gives 0.
    return int(
        std::count_if(files->begin(), files->end(), [](const FileEntry& e) { return !e.d; }));
}

qint64 FileHeader::dataBytes() const {
    if (!files)
        return std::max<qint64>(size, 0);
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    qint64 sum = 0;
    for (const FileEntry& entry : *files) {
        const qint64 bytes = entry.d ? 0 : std::max<qint64>(entry.s, 0);
        // Saturating add: negative sizes count as zero, and a sum that would pass the maximum
        // stays there. For example, two entries of max-1 give max instead of wrapping.
        sum = bytes > most - sum ? most : sum + bytes;
    }
    return sum;
}

QByteArray FileHeader::toJson() const {
    QByteArray out;
    // A rough estimate of 48 bytes per entry plus the certificate. The buffer still grows past it
    // if needed.
    out.reserve(128 + (files ? files->size() * 48 : 0) + (cert ? cert->size() : 0));
    out += '{';
    appendKey(out, "v");
    out += QByteArray::number(v);
    appendKey(out, "name");
    appendJsonString(out, name);
    appendKey(out, "size");
    out += QByteArray::number(size);
    appendKey(out, "from");
    appendJsonString(out, from);
    if (files) {
        appendKey(out, "files");
        out += '[';
        for (qsizetype i = 0; i < files->size(); ++i) {
            const FileEntry& entry = files->at(i);
            out += i == 0 ? "{" : ",{";
            appendKey(out, "p");
            appendJsonString(out, entry.p);
            appendKey(out, "s");
            out += QByteArray::number(entry.s);
            if (entry.d) {
                appendKey(out, "d");
                out += "true";
            }
            out += '}';
        }
        out += ']';
    }
    if (batch) {
        appendKey(out, "batch");
        out += "true";
    }
    if (cert) {
        appendKey(out, "cert");
        appendJsonString(out, *cert);
    }
    if (sig) {
        appendKey(out, "sig");
        appendJsonString(out, *sig);
    }
    if (pair) {
        appendKey(out, "pair");
        out += "true";
    }
    out += '}';
    return out;
}

FileHeader FileHeader::fromJson(const QByteArray& utf8Json) {
    // The JSON parser tolerates some malformed UTF-8; the wire format does not.
    QStringDecoder strictUtf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoded text is discarded; decoding runs only so that the error flag reports malformed
    // bytes.
    [[maybe_unused]] const QString decoded = strictUtf8.decode(utf8Json);
    if (strictUtf8.hasError())
        throw HeaderError("header is not valid UTF-8");

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(utf8Json, &parseError);
    // A valid top-level array or scalar is rejected too.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw HeaderError("header is not a JSON object");
    const QJsonObject object = document.object();

    FileHeader header;
    // Clamped so that a version beyond int's range saturates instead of being cut by the cast.
    header.v = int(std::clamp<qint64>(readInteger(object, "v", 1), std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max()));
    // Passing the member as the fallback keeps its default "file" when the key is absent or null.
    header.name = readText(object, "name", header.name);
    header.size = readInteger(object, "size", 0);
    header.from = readText(object, "from", header.from);
    const QJsonValue files = object.value(QLatin1String("files"));
    if (!isAbsent(files)) {
        if (!files.isArray())
            throw HeaderError("files is not a list");
        const QJsonArray array = files.toArray();
        QList<FileEntry> entries;
        entries.reserve(array.size());
        for (const QJsonValue& value : array)
            entries.append(readEntry(value));
        header.files = std::move(entries);
    }
    header.batch = readBool(object, "batch");
    header.cert = readOptionalText(object, "cert");
    header.sig = readOptionalText(object, "sig");
    header.pair = readBool(object, "pair");
    return header;
}
