// The byte format the structured targets read their inputs in, and its writer, so that seeds are
// made by the same rules the target reads by. Past the end every read gives zero or empty, so any
// prefix of an input is an input too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumark::Fuzzing {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool atEnd() const { return position_ >= bytes_.size(); }

    std::uint8_t byte() { return atEnd() ? 0 : bytes_[position_++]; }
    bool flag() { return (byte() & 1) != 0; }
    // A number below `count` (count > 0).
    std::size_t below(std::size_t count) { return byte() % count; }

    std::uint64_t u64() {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value |= std::uint64_t{byte()} << (8 * i);
        return value;
    }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    std::int32_t i32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= std::uint32_t{byte()} << (8 * i);
        return static_cast<std::int32_t>(value);
    }
    double real() {
        std::uint64_t bits = u64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // A length byte below 255 is the length; 255 is followed by a 16-bit length.
    std::string text() {
        std::size_t length = byte();
        if (length == 255)
            length = std::size_t{byte()} | (std::size_t{byte()} << 8);
        length = std::min(length, bytes_.size() - std::min(position_, bytes_.size()));
        std::string value(reinterpret_cast<const char*>(bytes_.data()) + position_, length);
        position_ += length;
        return value;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

class ByteWriter {
public:
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    ByteWriter& byte(std::uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    ByteWriter& flag(bool value) { return byte(value ? 1 : 0); }
    ByteWriter& u64(std::uint64_t value) {
        for (int i = 0; i < 8; ++i)
            byte(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    ByteWriter& i64(std::int64_t value) { return u64(static_cast<std::uint64_t>(value)); }
    ByteWriter& i32(std::int32_t value) {
        auto bits = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i)
            byte(static_cast<std::uint8_t>(bits >> (8 * i)));
        return *this;
    }
    ByteWriter& real(double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return u64(bits);
    }
    ByteWriter& text(std::string_view value) {
        std::size_t length = std::min<std::size_t>(value.size(), 0xFFFF);
        if (length < 255) {
            byte(static_cast<std::uint8_t>(length));
        } else {
            byte(255);
            byte(static_cast<std::uint8_t>(length));
            byte(static_cast<std::uint8_t>(length >> 8));
        }
        bytes_.insert(bytes_.end(), value.begin(),
                      value.begin() + static_cast<std::ptrdiff_t>(length));
        return *this;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace vellumark::Fuzzing
