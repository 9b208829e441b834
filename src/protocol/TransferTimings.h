#pragma once

#include <chrono>

// How long each side of a transfer waits. The defaults are the product's;
// tests shorten them.
struct TransferTimings {
    // Sender: connecting (and the TLS handshake), waiting for "GO", waiting for
    // each final reply line.
    std::chrono::milliseconds connect{15'000};
    std::chrono::milliseconds go{90'000};
    std::chrono::milliseconds reply{60'000};
    // Receiver: waiting for the accept decision, and the pauses before closing
    // after "NO" and after "OK" (or the pairing "GO").
    std::chrono::milliseconds decision{60'000};
    std::chrono::milliseconds closeAfterRefusal{200};
    std::chrono::milliseconds closeAfterSuccess{300};
    // Receiver: a TLS handshake must be done this long after the connection;
    // until then the connection holds one of the gate's places.
    std::chrono::milliseconds handshake{5'000};
    // Receiver: a whole header must have arrived this long after the
    // connection (after the TLS handshake); the sender writes it at once.
    std::chrono::milliseconds header{10'000};
    // Receiver: an accepted transfer whose data stops arriving for this long
    // fails.
    std::chrono::milliseconds stall{60'000};
};
