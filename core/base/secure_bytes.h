// A move-only byte buffer for keys and passwords. Its bytes are wiped with OPENSSL_cleanse
// before the memory is given back, and it has no way to be printed or implicitly copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string_view>

namespace vellumark {

class SecureBytes {
public:
    SecureBytes() = default;
    // `size` zero bytes.
    explicit SecureBytes(std::size_t size);
    explicit SecureBytes(std::span<const std::uint8_t> bytes);
    // The bytes of a text, such as a typed password. The caller still owns (and should wipe)
    // the text it passed.
    static SecureBytes fromText(std::string_view text);

    ~SecureBytes();
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;

    // A deliberate copy, so that every duplicate of a secret is visible in the code.
    SecureBytes clone() const;

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<std::uint8_t> bytes() { return {data_, size_}; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

    // Zeroes the bytes in place; the size stays.
    void wipe();
    // Wipes and releases the bytes; the buffer is empty afterwards.
    void clear();

    friend std::ostream& operator<<(std::ostream&, const SecureBytes&) = delete;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace vellumark
