#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// A folder only this user can enter, for the local socket between this user's
// instances: "marshlight" in the per-user runtime folder, created 0700. None
// when it exists but is not a real folder owned by this user with no access for
// anyone else (then nothing private can be placed there).
std::optional<QString> privateRuntimeFolder();

// Whether the process at the other end of a connected local socket runs as
// this user. Checked on every connection, so a socket reachable by others
// still serves only its own user.
bool peerIsThisUser(qintptr socketDescriptor);
