#pragma once

#include <QString>

// The desktop's list of programs started at login (the XDG autostart folder on
// Linux): whether this app is in it, and putting it in or taking it out.
bool startsAtLogin();
// Starts program at login, or no longer; false when the entry cannot be
// written or removed.
bool setStartAtLogin(bool on, const QString& program);

// The path of the app's entry in the autostart folder.
QString autostartEntryPath();
// The entry that starts program, without files to send.
QString autostartEntry(const QString& program);
