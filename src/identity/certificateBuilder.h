#pragma once

#include "identity/Identity.h"
#include "identity/der.h"

#include <QByteArray>
#include <QDateTime>
#include <cstddef>
#include <functional>

// Where the builder draws its random octets; secureRandomBytes in production.
using RandomSource = std::function<DerBytes(std::size_t count)>;

// The DER bytes of a fresh self-signed X.509 v3 certificate over keyPair's public
// key, signed with its private key: random subject suffix and serial, valid from
// a day before now until the end of 2049, no extensions.
QByteArray makeCertificate(const EcKey& keyPair);
QByteArray makeCertificate(const EcKey& keyPair, const QDateTime& now, const RandomSource& random);
