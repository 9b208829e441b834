#pragma once

#include "identity/Identity.h"
#include "identity/der.h"

#include <cstddef>
#include <span>

// The P-256 operations our identity needs, done by OpenSSL. Everything that
// goes on disk or on the wire is encoded by our own DER code, not here.

// Throws std::runtime_error when the random source or OpenSSL fails.
EcKey generateP256Key();
DerBytes secureRandomBytes(std::size_t count);

// 0x04, X, Y: the 65-octet uncompressed point of a key's public half.
DerBytes publicPointOf(const EcKey& key);
// The private scalar in its fewest big-endian octets.
DerBytes privateScalarOf(const EcKey& key);

// A P-256 public key from a SEC 1 point encoding; throws std::runtime_error
// unless the octets encode a finite point on the curve.
EcKey p256PublicKeyFromPoint(std::span<const std::uint8_t> point);
// A P-256 private key from PKCS #8 PrivateKeyInfo or RFC 5915 ECPrivateKey DER;
// throws std::runtime_error on anything else, including other curves.
EcKey p256PrivateKeyFromDer(std::span<const std::uint8_t> der, bool pkcs8);

// ECDSA-Sig-Value: SEQUENCE of INTEGER r and INTEGER s, both minimal.
DerBytes ecdsaSigValue(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s);
// ECDSA with SHA-256 and a fresh random nonce, encoded by ecdsaSigValue.
DerBytes ecdsaSign(const EcKey& key, std::span<const std::uint8_t> message);
// True only when the signature's first object is a SEQUENCE starting with two
// INTEGERs r and s that verify over SHA-256 of message; never throws.
bool ecdsaVerify(const EcKey& publicKey, std::span<const std::uint8_t> message,
                 std::span<const std::uint8_t> signature) noexcept;
