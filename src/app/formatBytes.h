#pragma once

#include <QString>

// A byte count as short text with decimal units: "999 B", "1.5 KB", "15 KB".
QString formatBytes(qint64 n);
