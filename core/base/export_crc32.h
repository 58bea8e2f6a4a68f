// The CRC-32 that ZIP archives carry (reflected polynomial 0xEDB88320, inverted at both ends),
// chained over data that arrives in pieces. Shared by the archive writer and the archive reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vellumark::ExportCRC32 {

// The CRC of the bytes seen so far followed by `bytes`; start a new checksum at 0.
std::uint32_t update(std::uint32_t crc, std::span<const std::uint8_t> bytes);
std::uint32_t update(std::uint32_t crc, std::span<const std::byte> bytes);
std::uint32_t update(std::uint32_t crc, std::string_view bytes);

} // namespace vellumark::ExportCRC32
