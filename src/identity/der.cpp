/*
 * Builds DER encodings from the inside out. derLen and derTlv put a tag and a length in front of
 * any content, and every other helper prepares its content and ends in derTlv. So each result is a
 * complete element, and any content over 65535 octets throws. derSeq and derSet join already
 * complete child encodings in the order the caller gives them.
 */
#include "identity/der.h"

#include <stdexcept>

// Examples: 100 gives {0x64}; 200 gives {0x81, 0xC8}; 300 gives {0x82, 0x01, 0x2C}.
DerBytes derLen(std::size_t length) {
    if (length < 128)
        return {static_cast<std::uint8_t>(length)};
    if (length < 256)
        return {0x81, static_cast<std::uint8_t>(length)};
    if (length < 65536)
        return {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    throw std::length_error("DER content longer than 65535 octets");
}

DerBytes derTlv(std::uint8_t tag, std::span<const std::uint8_t> content) {
    DerBytes out{tag};
    const DerBytes length = derLen(content.size());
    // The length octets are computed first so that one reservation covers tag, length and content.
    out.reserve(1 + length.size() + content.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

namespace {

// Children are appended as they are, so each part must already be a full encoding.
DerBytes constructed(std::uint8_t tag, const std::vector<DerBytes>& parts) {
    DerBytes content;
    for (const DerBytes& part : parts)
        content.insert(content.end(), part.begin(), part.end());
    return derTlv(tag, content);
}

// derUtf8 and derUtc both use this; for the ASCII text of a UTCTime the UTF-8 octets are the
// characters themselves.
DerBytes utf8Of(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return DerBytes(utf8.begin(), utf8.end());
}

} // namespace

DerBytes derSeq(const std::vector<DerBytes>& parts) {
    return constructed(derTag::sequence, parts);
}

DerBytes derSet(const std::vector<DerBytes>& parts) {
    return constructed(derTag::set, parts);
}

DerBytes derInt(std::span<const std::uint8_t> magnitude) {
    DerBytes content;
    // Examples: {0x80} becomes content {0x00, 0x80}; an empty magnitude becomes {0x00}, the
    // integer zero.
    if (magnitude.empty() || magnitude.front() > 0x7F)
        content.push_back(0x00);
    content.insert(content.end(), magnitude.begin(), magnitude.end());
    return derTlv(derTag::integer, content);
}

// Example: {0x00, 0x00, 0x01, 0x02} gives {0x01, 0x02}. Passing the result to derInt yields a
// minimal INTEGER.
DerBytes bigBytes(std::span<const std::uint8_t> bigEndian) {
    std::size_t first = 0;
    while (first < bigEndian.size() && bigEndian[first] == 0)
        ++first;
    if (first == bigEndian.size())
        return {0x00};
    return DerBytes(bigEndian.begin() + first, bigEndian.end());
}

DerBytes derOid(std::span<const std::uint8_t> contentOctets) {
    return derTlv(derTag::oid, contentOctets);
}

DerBytes derUtf8(const QString& text) {
    return derTlv(derTag::utf8String, utf8Of(text));
}

DerBytes derUtc(const QString& utcTime) {
    return derTlv(derTag::utcTime, utf8Of(utcTime));
}

DerBytes derBits(std::span<const std::uint8_t> octets) {
    // The leading 0x00 is the unused-bits count, so only whole octets can be encoded.
    DerBytes content{0x00};
    content.insert(content.end(), octets.begin(), octets.end());
    return derTlv(derTag::bitString, content);
}

// The encoding is wrapped unchanged in a constructed [0] tag, so the caller passes a complete
// element.
DerBytes derExplicit(std::span<const std::uint8_t> encoding) {
    return derTlv(derTag::context0, encoding);
}
