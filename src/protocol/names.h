#pragma once

#include <QSet>
#include <QString>
#include <optional>

// Names that come from another device, made safe for the receive folder.
// Paths are text with "/" between components.

// The last component of path, whichever of "/" and "\" separates it.
QString base(const QString& path);

// component itself when it can stand as one file or folder name on every
// system we run on, else none (empty, "." or "..", separators, ":", control
// characters, reserved device names, a trailing dot or space).
std::optional<QString> safeComponent(const QString& component);

// The name under which a single received file or folder is saved, made from
// the name the sender announced.
QString cleanedTopLevelName(const QString& announcedName);

// The n-th variant of name (n >= 2): "report.pdf" -> "report 2.pdf",
// "Photos" -> "Photos 2", ".profile" -> ".profile 2".
QString numberedName(const QString& name, int n);

// path when nothing exists there and it is not in taken, else the first free
// numbered variant of its last component. Throws std::filesystem::filesystem_error
// when the file system cannot tell whether a candidate exists.
QString uniquePath(const QString& path, const QSet<QString>& taken = {});

// True when path is not below root, or when any component of it below root is
// a symbolic link (or a junction).
bool hasLinkComponent(const QString& root, const QString& path);
