// Property lists written byte by byte, including the hostile shapes a measuring step must
// refuse: deep nesting, references that multiply, shared values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vellumark::Fixtures::PlistBytes {

using Bytes = std::vector<std::uint8_t>;

Bytes textBytes(std::string_view text);
void appendBigEndian(Bytes& out, std::uint64_t value, std::size_t width);
// A binary list written object by object, with two-byte references.
Bytes binaryList(const std::vector<Bytes>& objects, std::uint64_t top = 0);
// A binary container object of `type` (0xA array, 0xD dictionary) holding `refs`.
Bytes container(std::uint8_t type, std::size_t count, const std::vector<std::uint64_t>& refs);
Bytes array(const std::vector<std::uint64_t>& refs);
// Object i holds `width` references to object i + 1; the last is an empty array.
Bytes chain(std::size_t length, std::size_t width);
// A dictionary of `count` distinct keys whose values all refer to one shared number, as real
// writers share equal values.
Bytes sharedValues(std::size_t count);
// A binary string object: ASCII (marker 0x5) of the bytes, or UTF-16 (0x6) of the code units.
Bytes asciiString(std::string_view text);
Bytes utf16String(const std::vector<std::uint16_t>& units);
// An XML list of `depth` nested arrays, with `inside` written after each opening tag.
Bytes nestedXML(std::size_t depth, std::string_view inside = "");

} // namespace vellumark::Fixtures::PlistBytes
