// Only OpenSSL's EVP interface is used. A failure inside it can only come from running out of
// memory, so it is reported the way a failed allocation is.
#include "core/base/sha256.h"

#include <new>
#include <utility>

#include <openssl/evp.h>

#include "core/base/hex.h"

namespace vellumark {

// Computes SHA-256 digests, either in one call or piece by piece through a hasher that owns a
// heap-allocated digest context. The constructor leaves that context initialised, the update
// overloads all funnel into updateRaw, and finish reads the digest and initialises the context
// again, so one hasher can serve several messages in turn. Moving hands the context over and
// leaves null behind, which the destructor and updateRaw both allow for.
struct Sha256Hasher::Context {
    EVP_MD_CTX* evp = nullptr;
};

namespace {

void check(int result) {
    if (result != 1)
        throw std::bad_alloc();
}

// Fetched once: an implicit fetch on every digest costs more than hashing a short text.
const EVP_MD* sha256Algorithm() {
    // A null result is kept too, so later calls throw again without another fetch.
    static EVP_MD* algorithm = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    if (algorithm == nullptr)
        throw std::bad_alloc();
    return algorithm;
}

} // namespace

Sha256Hasher::Sha256Hasher() : context_(new Context) {
    context_->evp = EVP_MD_CTX_new();
    if (context_->evp == nullptr) {
        // The destructor does not run when a constructor throws, so the context is deleted by
        // hand.
        delete context_;
        throw std::bad_alloc();
    }
    restart();
}

Sha256Hasher::~Sha256Hasher() {
    if (context_ == nullptr)
        return;
    EVP_MD_CTX_free(context_->evp);
    delete context_;
}

Sha256Hasher::Sha256Hasher(Sha256Hasher&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)) {}

Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&& other) noexcept {
    if (this != &other) {
        // Takes the old context so that it is freed when this block ends.
        Sha256Hasher dropped(std::move(*this));
        context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
}

void Sha256Hasher::restart() {
    check(EVP_DigestInit_ex(context_->evp, sha256Algorithm(), nullptr));
}

void Sha256Hasher::updateRaw(const void* data, std::size_t size) {
    if (context_ == nullptr) {
        // A moved-from hasher becomes usable again rather than crashing.
        *this = Sha256Hasher();
    }
    if (size == 0)
        return;
    check(EVP_DigestUpdate(context_->evp, data, size));
}

void Sha256Hasher::update(std::span<const std::uint8_t> bytes) {
    updateRaw(bytes.data(), bytes.size());
}

void Sha256Hasher::update(std::span<const std::byte> bytes) {
    updateRaw(bytes.data(), bytes.size());
}

void Sha256Hasher::update(std::string_view bytes) {
    updateRaw(bytes.data(), bytes.size());
}

Sha256Digest Sha256Hasher::finish() {
    // Adds no bytes, but gives a moved-from hasher a new context, so finishing one yields the
    // digest of empty input.
    updateRaw(nullptr, 0);
    Sha256Digest digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_->evp, digest.data(), &length));
    // A finalised context accepts no more data until it is initialised again.
    restart();
    return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    check(
        EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256Algorithm(), nullptr));
    return digest;
}

Sha256Digest sha256(std::string_view bytes) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string sha256Hex(std::string_view text) {
    return Hex::encode(sha256(text));
}

std::vector<std::string> digestHexPairs(const Sha256Digest& digest) {
    std::vector<std::string> pairs;
    pairs.reserve(digest.size());
    // Each pass encodes a one-byte span, so the 32 bytes give 32 pieces; 0x0A becomes "0a".
    for (std::uint8_t byte : digest)
        pairs.push_back(Hex::encode(std::span(&byte, 1)));
    return pairs;
}

} // namespace vellumark
