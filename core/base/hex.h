// Lower-case hexadecimal text of bytes, two digits per byte, most significant nibble first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vellumark::Hex {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::span<const std::byte> bytes);
std::string encode(std::string_view bytes);

} // namespace vellumark::Hex
