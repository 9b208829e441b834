#pragma once

#include <QString>

// The first 8 characters of a device key, for showing it to a person.
inline QString shortKey(const QString& key) {
    return key.left(8);
}
