#pragma once

#include <QString>

// The device name reduced to what every DNS-SD implementation accepts as an
// instance name: printable ASCII, single spaces, at most 60 characters, never empty.
QString asciiName(const QString& name);
