#pragma once

#include <QString>

// Text that came from another device, safe to print: every control character
// (tabs, line breaks and terminal escapes among them) becomes replacement, so
// a hostile name can neither break line-based output nor drive the terminal.
QString printable(QString text, QChar replacement = QLatin1Char(' '));
