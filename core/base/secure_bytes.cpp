// Wiping uses OPENSSL_cleanse, which the compiler may not drop as a dead store the way it may
// drop a plain memset before a free.
#include "core/base/secure_bytes.h"

#include <cstring>
#include <utility>

#include <openssl/crypto.h>

namespace vellumark {

SecureBytes::SecureBytes(std::size_t size)
    : data_(size ? new std::uint8_t[size]() : nullptr), size_(size) {}

SecureBytes::SecureBytes(std::span<const std::uint8_t> bytes) : SecureBytes(bytes.size()) {
    if (!bytes.empty())
        std::memcpy(data_, bytes.data(), bytes.size());
}

SecureBytes SecureBytes::fromText(std::string_view text) {
    return SecureBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

SecureBytes::~SecureBytes() {
    clear();
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
    if (this == &other)
        return *this;
    clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
}

SecureBytes SecureBytes::clone() const {
    return SecureBytes(bytes());
}

void SecureBytes::wipe() {
    if (data_ != nullptr)
        OPENSSL_cleanse(data_, size_);
}

void SecureBytes::clear() {
    wipe();
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
}

} // namespace vellumark
