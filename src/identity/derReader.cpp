#include "identity/derReader.h"

namespace {

// Lengths above this never occur in what we read and would only hide mistakes.
constexpr std::size_t maxLengthOctets = 3;

} // namespace

std::optional<DerElement> readDerElement(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2)
        return std::nullopt;
    const std::uint8_t tag = bytes[0];
    if ((tag & 0x1F) == 0x1F) // multi-octet tag numbers are not ours
        return std::nullopt;
    std::size_t offset = 1;
    const std::uint8_t first = bytes[offset++];
    std::size_t length = first;
    if (first & 0x80) {
        const std::size_t octets = first & 0x7F;
        if (octets == 0 || octets > maxLengthOctets || bytes.size() - offset < octets)
            return std::nullopt; // indefinite, too long or cut off
        if (bytes[offset] == 0)
            return std::nullopt; // leading zero: not minimal
        length = 0;
        for (std::size_t i = 0; i < octets; ++i)
            length = (length << 8) | bytes[offset++];
        if (length < 128)
            return std::nullopt; // should have used the short form
    }
    if (bytes.size() - offset < length)
        return std::nullopt;
    return DerElement{tag, bytes.subspan(offset, length), offset + length};
}

std::optional<DerElement> readOnlyDerElement(std::span<const std::uint8_t> bytes) {
    const auto element = readDerElement(bytes);
    if (!element || element->encodedSize != bytes.size())
        return std::nullopt;
    return element;
}

std::optional<std::vector<DerElement>> readDerChildren(std::span<const std::uint8_t> content) {
    std::vector<DerElement> children;
    while (!content.empty()) {
        const auto child = readDerElement(content);
        if (!child)
            return std::nullopt;
        children.push_back(*child);
        content = content.subspan(child->encodedSize);
    }
    return children;
}
