#pragma once

#include <QString>

// Who may send to this device. Stored in the settings by its value name.
enum class ReceiveMode { everyone, known, off };

QString receiveModeName(ReceiveMode mode);
// The mode whose name is exactly text; everyone for any other text.
ReceiveMode receiveModeFromName(const QString& text);
