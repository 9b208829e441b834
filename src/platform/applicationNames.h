#pragma once

#include <QString>

// Sets the organization and application names that place the settings store and
// the per-user folders; the GUI and the command line share them, so both see one
// device identity and one set of settings.
void setApplicationNames();

// The name the desktop knows the app by: its menu entry is this name followed
// by ".desktop", and its icon has this name.
QString desktopAppId();
