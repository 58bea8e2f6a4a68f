// zlib's table-driven CRC-32 is the same checksum; crc32_z takes a size_t, so no length is cut.
#include "core/base/export_crc32.h"

#include <zlib.h>

namespace vellumark::ExportCRC32 {

namespace {

std::uint32_t updateRaw(std::uint32_t crc, const void* data, std::size_t size) {
    if (size == 0)
        return crc;
    return static_cast<std::uint32_t>(
        crc32_z(static_cast<uLong>(crc), static_cast<const Bytef*>(data), size));
}

} // namespace

std::uint32_t update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    return updateRaw(crc, bytes.data(), bytes.size());
}

std::uint32_t update(std::uint32_t crc, std::span<const std::byte> bytes) {
    return updateRaw(crc, bytes.data(), bytes.size());
}

std::uint32_t update(std::uint32_t crc, std::string_view bytes) {
    return updateRaw(crc, bytes.data(), bytes.size());
}

} // namespace vellumark::ExportCRC32
