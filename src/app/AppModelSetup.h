#pragma once

#include "discovery/DnsSd.h"
#include "platform/computerName.h"
#include "protocol/TransferTimings.h"

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

// How long the model waits for things. The defaults are the product's; tests
// shorten them.
struct AppModelTimings {
    // A request put to the user counts as declined after this long.
    std::chrono::milliseconds requestLimit{60'000};
    // Finished rows leave the transfers list after these delays.
    std::chrono::milliseconds doneRemoval{3'000};
    std::chrono::milliseconds failedRemoval{8'000};
    // Presence probes of saved devices.
    std::chrono::milliseconds presenceInterval{5'000};
    std::chrono::milliseconds presenceProbeTimeout{3'000};
    // The waits between DNS-SD resolution attempts (1, 2 and 3 units).
    std::chrono::milliseconds resolveRetryUnit{1'000};
    // Both ends of transfers.
    TransferTimings transfer;
};

// What the creator of the model chooses: the DNS-SD implementation (the
// system's in both programs, the in-process one in unit tests) and where the
// machine's names and this device's identity come from.
struct AppModelSetup {
    std::shared_ptr<DnsSd> dnsSd;
    ComputerNameSource names;
    // The folder of the identity file; none: the per-user application data folder.
    std::optional<QString> identityFolder;
    // False for a run that only looks: no receiver and no advertisement, whatever
    // the stored receive mode (which stays as it is).
    bool receiving = true;
    AppModelTimings timings;
};
