// A message's optional text that reads where its source already keeps it (the time as a chat file
// writes it, the zone a whole chat was read in) instead of holding a copy per message, or that
// owns its bytes when no source keeps them.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/in_place_text.h"

namespace vellumark {

class SourceText : public InPlaceText<SourceText> {
public:
    SourceText() noexcept = default;
    SourceText(std::nullopt_t) noexcept {}
    SourceText(std::string_view text) { assign(text); }
    SourceText(const std::string& text) { assign(text); }
    SourceText(const char* text) { assign(std::string_view(text)); }
    SourceText(const std::optional<std::string>& text) {
        if (text)
            assign(*text);
    }
    // A copy owns its bytes: only the message that holds the source's bytes alive may share
    // them (see Message).
    SourceText(const SourceText& other) {
        if (other.kind_ != Kind::absent)
            assign(other.view());
    }
    // A moved text that read in place owns a copy from then on, since where it goes need not
    // keep the source's bytes alive.
    SourceText(SourceText&& other) { moveFrom(other); }
    SourceText& operator=(const SourceText& other) { return copyAssign(other); }
    SourceText& operator=(SourceText&& other) { return moveAssign(other); }
    ~SourceText() { reset(); }

    bool has_value() const noexcept { return kind_ != Kind::absent; }
    explicit operator bool() const noexcept { return has_value(); }
    // The text, empty when there is none.
    std::string_view view() const noexcept { return {data_, size_}; }
    std::string_view operator*() const noexcept { return view(); }
    std::optional<std::string_view> optional() const {
        return has_value() ? std::optional<std::string_view>(view()) : std::nullopt;
    }
    std::optional<std::string> toOptional() const {
        return has_value() ? std::optional<std::string>(view()) : std::nullopt;
    }
    bool readsInPlace() const noexcept { return kind_ == Kind::inPlace; }

    void reset() noexcept {
        if (kind_ == Kind::owned)
            delete[] data_;
        data_ = nullptr;
        size_ = 0;
        kind_ = Kind::absent;
    }

    friend bool operator==(const SourceText& a, const SourceText& b) noexcept {
        return a.has_value() == b.has_value() && a.view() == b.view();
    }
    friend bool operator==(const SourceText& a, std::string_view b) noexcept {
        return a.has_value() && a.view() == b;
    }
    friend bool operator==(const SourceText& a, const char* b) noexcept {
        return a.has_value() && a.view() == b;
    }
    friend bool operator==(const SourceText& a, const std::string& b) noexcept {
        return a.has_value() && a.view() == b;
    }
    friend bool operator==(const SourceText& a, const std::optional<std::string>& b) noexcept {
        return a.has_value() == b.has_value() && (!b || a.view() == *b);
    }
    friend bool operator==(const SourceText& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend void PrintTo(const SourceText& text, std::ostream* out) {
        if (text)
            *out << '"' << text.view() << '"';
        else
            *out << "(nullopt)";
    }

private:
    friend struct Message;
    friend class InPlaceText<SourceText>;
    enum class Kind : std::uint8_t { absent, owned, inPlace };

    // Reads `text` where it lies; the message holding this keeps those bytes alive.
    static SourceText inPlace(std::string_view text) {
        return SourceText(text.data(), checkedSize(text.size()), Kind::inPlace);
    }
    SourceText(const char* data, std::uint32_t size, Kind kind) noexcept
        : data_(data), size_(size), kind_(kind) {}
    void assign(std::string_view text) {
        const std::uint32_t size = checkedSize(text.size());
        char* data = size ? new char[size] : nullptr;
        if (size)
            std::memcpy(data, text.data(), size);
        data_ = data;
        size_ = size;
        kind_ = Kind::owned;
    }
    void steal(SourceText& other) noexcept {
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        kind_ = std::exchange(other.kind_, Kind::absent);
    }

    const char* data_ = nullptr;
    std::uint32_t size_ = 0;
    Kind kind_ = Kind::absent;
};
static_assert(sizeof(SourceText) == 16);

} // namespace vellumark
