#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Bounds-checked reading of DER from untrusted bytes. Only single-octet tags and
// minimal definite lengths are accepted; nothing here recurses, so hostile
// nesting costs nothing.
struct DerElement {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> content;
    // Tag, length and content octets together.
    std::size_t encodedSize = 0;
};

// The first element at the start of bytes; bytes after it are left alone.
std::optional<DerElement> readDerElement(std::span<const std::uint8_t> bytes);
// bytes as exactly one element, nothing before or after it.
std::optional<DerElement> readOnlyDerElement(std::span<const std::uint8_t> bytes);
// All elements that fill content exactly, in order.
std::optional<std::vector<DerElement>> readDerChildren(std::span<const std::uint8_t> content);
