// SHA-256 over OpenSSL: a one-shot digest, an incremental hasher for data read in pieces
// (files), and the lower-case hex text digest used to tell whether a message text changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumark {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(Sha256Hasher&& other) noexcept;
    Sha256Hasher& operator=(Sha256Hasher&& other) noexcept;
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::span<const std::byte> bytes);
    void update(std::string_view bytes);

    // The digest of everything added so far; the hasher starts over afterwards.
    Sha256Digest finish();

private:
    void updateRaw(const void* data, std::size_t size);
    void restart();

    struct Context;
    Context* context_ = nullptr;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

// 64 lower-case hex digits of the SHA-256 of the text's UTF-8 bytes, taken as they are.
std::string sha256Hex(std::string_view text);

// The digest's bytes as two-digit lower-case hex pieces, in order.
std::vector<std::string> digestHexPairs(const Sha256Digest& digest);

} // namespace vellumark
