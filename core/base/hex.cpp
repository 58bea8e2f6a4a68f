// Digests and identifiers are written in lower case throughout; one table serves them all.
#include "core/base/hex.h"

namespace vellumark::Hex {
namespace {

constexpr char digits[] = "0123456789abcdef";

std::string encodeBytes(const unsigned char* data, std::size_t size) {
    std::string out(size * 2, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0F];
    }
    return out;
}

} // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    return encodeBytes(bytes.data(), bytes.size());
}

std::string encode(std::span<const std::byte> bytes) {
    return encodeBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string encode(std::string_view bytes) {
    return encodeBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

} // namespace vellumark::Hex
