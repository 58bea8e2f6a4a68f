// zlib's table-driven CRC-32 is the same checksum; crc32_z takes a size_t, so no length is cut.
// On x86-64 processors with carry-less multiplication, runs of 64 bytes and more are folded
// sixteen bytes at a time (the folding and Barrett reduction of Intel's paper on CRC computation
// with PCLMULQDQ), several times faster than the table; the tail goes through zlib.
#include "core/base/export_crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vellumark::ExportCRC32 {

namespace {

#if defined(__x86_64__)

constexpr std::size_t foldMinimum = 64;

// The folding of a whole number of 16-byte blocks, at least four. `crc` is the running register
// (not inverted at the ends); so is the result.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t
foldBlocks(const unsigned char* data, std::size_t size, std::uint32_t crc) {
    alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
    auto load = [](const unsigned char* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };

    __m128i x1 = load(data);
    __m128i x2 = load(data + 16);
    __m128i x3 = load(data + 32);
    __m128i x4 = load(data + 48);
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    data += 64;
    size -= 64;

    while (size >= 64) {
        __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), load(data));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), load(data + 16));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), load(data + 32));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), load(data + 48));
        data += 64;
        size -= 64;
    }

    // Four lanes into one.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    for (__m128i next : {x2, x3, x4}) {
        __m128i low = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, next), low);
    }
    while (size >= 16) {
        __m128i low = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, load(data)), low);
        data += 16;
        size -= 16;
    }

    // 128 bits to 64, then Barrett reduction to 32.
    __m128i x2r = _mm_clmulepi64_si128(x1, x0, 0x10);
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2r = _mm_srli_si128(x1, 4);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), x0, 0x00);
    x1 = _mm_xor_si128(x1, x2r);
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2r = _mm_and_si128(x1, mask);
    x2r = _mm_clmulepi64_si128(x2r, x0, 0x10);
    x2r = _mm_and_si128(x2r, mask);
    x2r = _mm_clmulepi64_si128(x2r, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2r);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool canFold() {
    static const bool supported =
        __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}

#endif

std::uint32_t updateRaw(std::uint32_t crc, const void* data, std::size_t size) {
    if (size == 0)
        return crc;
    auto bytes = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
    if (size >= foldMinimum && canFold()) {
        const std::size_t folded = size & ~std::size_t{15};
        crc = ~foldBlocks(bytes, folded, ~crc);
        bytes += folded;
        size -= folded;
        if (size == 0)
            return crc;
    }
#endif
    return static_cast<std::uint32_t>(crc32_z(static_cast<uLong>(crc), bytes, size));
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
