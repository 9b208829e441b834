#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// DER encoding of the few ASN.1 shapes our certificate, private key and
// signatures are made of. Every function returns a complete encoding: tag,
// length and content.
using DerBytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> byteView(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

inline QByteArray toByteArray(std::span<const std::uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// The length octets: short form below 128, then one or two octets of long form.
// Throws std::length_error above 65535; nothing we build comes near that.
DerBytes derLen(std::size_t length);
DerBytes derTlv(std::uint8_t tag, std::span<const std::uint8_t> content);
DerBytes derSeq(const std::vector<DerBytes>& parts);
DerBytes derSet(const std::vector<DerBytes>& parts);
// INTEGER from big-endian magnitude octets, taken as they are except for a 0x00
// put in front when they are empty or would otherwise read as negative.
DerBytes derInt(std::span<const std::uint8_t> magnitude);
// The minimal big-endian octets of a non-negative number given as big-endian
// octets of any length; zero (or nothing) gives the single octet 0x00.
DerBytes bigBytes(std::span<const std::uint8_t> bigEndian);
DerBytes derOid(std::span<const std::uint8_t> contentOctets);
DerBytes derUtf8(const QString& text);
DerBytes derUtc(const QString& utcTime);
DerBytes derBits(std::span<const std::uint8_t> octets);
DerBytes derExplicit(std::span<const std::uint8_t> encoding);

namespace derTag {
inline constexpr std::uint8_t integer = 0x02;
inline constexpr std::uint8_t bitString = 0x03;
inline constexpr std::uint8_t octetString = 0x04;
inline constexpr std::uint8_t oid = 0x06;
inline constexpr std::uint8_t utf8String = 0x0C;
inline constexpr std::uint8_t utcTime = 0x17;
inline constexpr std::uint8_t sequence = 0x30;
inline constexpr std::uint8_t set = 0x31;
inline constexpr std::uint8_t context0 = 0xA0;
inline constexpr std::uint8_t context1 = 0xA1;
} // namespace derTag

// Content octets of the object identifiers we write.
namespace derOids {
inline constexpr std::uint8_t commonName[] = {0x55, 0x04, 0x03};
inline constexpr std::uint8_t ecPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
inline constexpr std::uint8_t prime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
inline constexpr std::uint8_t ecdsaWithSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
} // namespace derOids
