/*
 * Converts between a text-to-text map and a compact JSON object. Decoding fails as a whole on text
 * that does not parse, is not an object, or has any member that is not a string; such members are
 * not skipped one by one.
 */
#include "app/stringMap.h"

#include <QJsonDocument>
#include <QJsonObject>

std::optional<QMap<QString, QString>> decodeStringMap(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QMap<QString, QString> map;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

QString encodeStringMap(const QMap<QString, QString>& map) {
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    // Compact output puts the whole object on one line.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
