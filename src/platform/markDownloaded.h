#pragma once

#include <QString>

// Marks a received file, or every file below a received folder, as coming from
// another machine, the way the system records downloads. Never fails: a file
// system that cannot hold the mark simply leaves the file unmarked.
void markDownloaded(const QString& path);
