/*
 * Replaces each control, line separator or paragraph separator character in a copy of the text.
 */
#include "cli/printable.h"

QString printable(QString text, QChar replacement) {
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = replacement;
    }
    return text;
}
