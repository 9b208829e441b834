#pragma once

#include <QString>

// Marks a received file, or every file below a received folder, as coming from
// another machine, the way the system records downloads. Never fails: a file
// system that cannot hold the mark simply leaves the file unmarked.
void markDownloaded(const QString& path);

// Marks the file open for writing under descriptor (a POSIX one), the same
// way, without looking it up by name again.
void markOpenFileDownloaded(int descriptor);
