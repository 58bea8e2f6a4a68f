// Move-only byte buffers for keys and passwords. Their bytes live in memory of their own that is
// left out of core dumps and locked against swapping where the system allows it; they are wiped
// with OPENSSL_cleanse before the memory is given back, and cannot be printed or implicitly copied.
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

// UTF-8 text typed one piece at a time, such as a password while it is entered. It grows by
// copying into a larger secure buffer and wiping the old one, so no shorter copy stays behind.
class SecureText {
public:
    SecureText() = default;
    SecureText(SecureText&& other) noexcept;
    SecureText& operator=(SecureText&& other) noexcept;

    void append(std::string_view utf8);
    // Removes the last character (one code point); nothing when empty.
    void removeLastCharacter();
    // Wipes the text; the buffer is given back.
    void clear();

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    std::size_t characterCount() const;
    std::string_view view() const;
    // A copy of the text for the call that needs it.
    SecureBytes bytes() const;

    friend std::ostream& operator<<(std::ostream&, const SecureText&) = delete;

private:
    SecureBytes storage_;
    std::size_t size_ = 0;
};

} // namespace vellumark
