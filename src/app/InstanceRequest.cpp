/*
 * Turns InstanceRequest and InstanceReply values into single compact JSON lines ending in a
 * newline, and turns such lines back into values. Decoding first goes through objectOf, which
 * accepts exactly one JSON object per line. It then checks each field against what the op takes.
 * An unknown op, a field the op does not take, control characters, relative or unclean paths and
 * waits out of range each give none. Encoding looks the op's name up in opNames, the same table
 * decoding searches, so both sides spell ops alike.
 */
#include "app/InstanceRequest.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>

namespace {

// Limit, in QChar units, on each text field and on each path.
constexpr qsizetype maxText = 4096;
constexpr qsizetype maxPaths = 10000;

// An Op missing from this table is encoded with no "op" field, so decodeRequest then refuses it.
constexpr std::array<std::pair<InstanceRequest::Op, const char*>, 8> opNames{{
    {InstanceRequest::Op::activate, "activate"},
    {InstanceRequest::Op::openFiles, "openFiles"},
    {InstanceRequest::Op::setName, "setName"},
    {InstanceRequest::Op::setMode, "setMode"},
    {InstanceRequest::Op::setLang, "setLang"},
    {InstanceRequest::Op::pair, "pair"},
    {InstanceRequest::Op::remove, "remove"},
    {InstanceRequest::Op::sendTo, "sendTo"},
}};

QJsonArray toArray(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

// The whole line must be one JSON object followed by nothing but the newline.
std::optional<QJsonObject> objectOf(QByteArrayView line) {
    // Only one trailing newline is dropped; any other newline left inside fails the check below.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.isEmpty() || line.size() > maxInstanceLine || line.contains('\n'))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    // A parse error or a top-level array gives none.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

bool isPlainText(const QString& text, bool allowEmpty) {
    // Whitespace-only text counts as empty when empty text is not allowed.
    if (text.size() > maxText || (!allowEmpty && text.trimmed().isEmpty()))
        return false;
    // Other_Control covers newlines and tabs too, so multi-line text is refused.
    return std::none_of(text.begin(), text.end(),
                        [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Present and a string (or absent, when allowed to be).
std::optional<QString> stringField(const QJsonObject& object, const char* key, bool required) {
    const QJsonValue value = object.value(QLatin1String(key));
    // An absent optional field reads as an empty string, so callers cannot tell it apart from "".
    if (value.isUndefined())
        return required ? std::nullopt : std::optional<QString>(QString());
    // A present field of another type, such as null or a number, is refused even when the field is
    // optional.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Absolute, already clean paths: the sender resolves its own working folder.
std::optional<QStringList> pathsField(const QJsonObject& object) {
    const QJsonValue value = object.value(QLatin1String("paths"));
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    // An empty array is refused, so openFiles and sendTo always carry at least one path.
    if (array.isEmpty() || array.size() > maxPaths)
        return std::nullopt;
    QStringList paths;
    for (const QJsonValue& item : array) {
        const QString path = item.toString();
        // "/a/../b" cleans to "/b" and "/a/" cleans to "/a", so both are refused.
        if (!item.isString() || path.size() > maxText || path.contains(QChar(0)) ||
            !QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path)
            return std::nullopt;
        paths << path;
    }
    return paths;
}

// At most a day, in milliseconds, digits only.
bool isWait(const QString& text) {
    // Eight digits keep the number below 100000000, so toLongLong cannot overflow. For example,
    // "86400000" (one day) passes and "86400001" fails.
    const bool digits = text.size() <= 8 && std::all_of(text.begin(), text.end(), [](QChar c) {
                            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                        });
    return digits && text.toLongLong() <= 24LL * 3600 * 1000;
}

} // namespace

QByteArray encodeRequest(const InstanceRequest& request) {
    QJsonObject object;
    for (const auto& [op, name] : opNames) {
        if (op == request.op)
            object.insert(QStringLiteral("op"), QLatin1String(name));
    }
    // Empty fields are left out, which matches decoding reading an absent field as empty.
    if (!request.value.isEmpty())
        object.insert(QStringLiteral("value"), request.value);
    if (!request.device.isEmpty())
        object.insert(QStringLiteral("device"), request.device);
    if (!request.paths.isEmpty())
        object.insert(QStringLiteral("paths"), toArray(request.paths));
    // Compact JSON escapes newlines inside strings, so the appended newline is the only one in the
    // line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<InstanceRequest> decodeRequest(QByteArrayView line) {
    const auto object = objectOf(line);
    if (!object)
        return std::nullopt;
    const auto opName = stringField(*object, "op", true);
    if (!opName)
        return std::nullopt;
    InstanceRequest request;
    const auto known = std::find_if(opNames.begin(), opNames.end(), [&](const auto& entry) {
        return *opName == QLatin1String(entry.second);
    });
    if (known == opNames.end())
        return std::nullopt;
    request.op = known->first;

    using Op = InstanceRequest::Op;
    const bool wantsValue =
        request.op == Op::setName || request.op == Op::setMode || request.op == Op::setLang;
    const bool wantsDevice =
        request.op == Op::pair || request.op == Op::remove || request.op == Op::sendTo;
    const bool wantsPaths = request.op == Op::openFiles || request.op == Op::sendTo;

    // Pairing may say how long to look for the device, in milliseconds.
    const bool takesValue = wantsValue || request.op == Op::pair;

    // A field the request does not take is refused, not ignored.
    const auto value = stringField(*object, "value", wantsValue);
    const auto device = stringField(*object, "device", wantsDevice);
    // An explicit empty "value" or "device" passes like an absent one. "paths" is checked by
    // presence, so even an empty array is refused for an op that takes no paths.
    if (!value || !device || (!takesValue && !value->isEmpty()) ||
        (!wantsDevice && !device->isEmpty()) ||
        (!wantsPaths && object->contains(QLatin1String("paths"))))
        return std::nullopt;
    if (wantsValue && !isPlainText(*value, false))
        return std::nullopt;
    if (wantsDevice && !isPlainText(*device, false))
        return std::nullopt;
    // The mode must be exactly one of these three words.
    if (request.op == Op::setMode && *value != QLatin1String("everyone") &&
        *value != QLatin1String("known") && *value != QLatin1String("off"))
        return std::nullopt;
    // An empty value for pair means no wait was given.
    if (request.op == Op::pair && !value->isEmpty() && !isWait(*value))
        return std::nullopt;
    request.value = *value;
    request.device = *device;
    if (wantsPaths) {
        const auto paths = pathsField(*object);
        if (!paths)
            return std::nullopt;
        request.paths = *paths;
    }
    return request;
}

QByteArray encodeReply(const InstanceReply& reply) {
    // "ok" is always written; "lines" and "error" only when they are non-empty.
    QJsonObject object{{QStringLiteral("ok"), reply.ok}};
    if (!reply.lines.isEmpty())
        object.insert(QStringLiteral("lines"), toArray(reply.lines));
    if (!reply.error.isEmpty())
        object.insert(QStringLiteral("error"), reply.error);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<InstanceReply> decodeReply(QByteArrayView line) {
    const auto object = objectOf(line);
    // A reply without a boolean "ok" is refused.
    if (!object || !object->value(QLatin1String("ok")).isBool())
        return std::nullopt;
    InstanceReply reply;
    reply.ok = object->value(QLatin1String("ok")).toBool();
    const auto error = stringField(*object, "error", false);
    if (!error)
        return std::nullopt;
    reply.error = *error;
    const QJsonValue lines = object->value(QLatin1String("lines"));
    if (!lines.isUndefined()) {
        if (!lines.isArray())
            return std::nullopt;
        // A single non-string item refuses the whole reply. An absent "lines" leaves the list
        // empty.
        for (const QJsonValue& item : lines.toArray()) {
            if (!item.isString())
                return std::nullopt;
            reply.lines << item.toString();
        }
    }
    return reply;
}
