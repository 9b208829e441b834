#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Textual encoding of DER objects between "-----BEGIN label-----" and
// "-----END label-----" lines, base64 in lines of 64 characters. The result
// ends with a line feed.
QString pemEncode(const QString& label, const QByteArray& der);

struct PemBlock {
    QString label;
    QByteArray der;
};

// Reads one PEM block: surrounding blanks and empty lines are ignored; the first
// line must be a begin line, the last an end line, and the
// lines between valid base64. None for anything else.
std::optional<PemBlock> pemDecode(const QString& text);
