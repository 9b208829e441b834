#pragma once

#include <QMap>
#include <QString>
#include <optional>

// Maps of text to text as the settings store holds them: one compact JSON
// object whose members are all strings.

// The map in text; none when text is not such an object.
std::optional<QMap<QString, QString>> decodeStringMap(const QString& text);
QString encodeStringMap(const QMap<QString, QString>& map);
