#pragma once

#include <QByteArray>
#include <QString>

// Compact JSON written by hand, for documents whose member order matters
// (QJsonDocument would sort the members).

// Appends text to out as one JSON string literal in UTF-8, quotes included,
// escaping only what JSON requires.
void appendJsonString(QByteArray& out, const QString& text);
QByteArray jsonString(const QString& text);
