// Compact texts for records a long chat holds by the hundred thousand: a text that costs one
// pointer while empty, a short text kept inside its owner, and an optional text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace vellumark::whatsapp {

// A text that costs one pointer while it is empty: the marker of a parsed line and the day-period
// word of a header are empty for almost every message of a long chat. Reads as a string view.
class CompactString {
public:
    CompactString() = default;
    explicit CompactString(std::string text)
        : text_(text.empty() ? nullptr : std::make_unique<std::string>(std::move(text))) {}
    CompactString(const CompactString& other)
        : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
    CompactString(CompactString&&) noexcept = default;
    CompactString& operator=(const CompactString& other) {
        if (this != &other)
            text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
        return *this;
    }
    CompactString& operator=(CompactString&&) noexcept = default;

    std::string_view view() const noexcept {
        return text_ ? std::string_view(*text_) : std::string_view();
    }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    bool empty() const noexcept { return text_ == nullptr; }
    std::size_t size() const noexcept { return view().size(); }

    friend bool operator==(const CompactString& a, const CompactString& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const CompactString& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend void PrintTo(const CompactString& text, std::ostream* out) {
        *out << '"' << text.view() << '"';
    }

private:
    std::unique_ptr<std::string> text_;
};

// A short text kept inside its owner: a written time fits in the 31 bytes of its own footprint, so
// a long chat's items cost no allocation for it. A longer text goes to the heap.
class ShortText {
public:
    static constexpr std::size_t inlineCapacity = 31;

    ShortText() noexcept { setTag(0); }
    ShortText(std::string_view text) { assign(text); }
    ShortText(const std::string& text) { assign(text); }
    ShortText(const char* text) { assign(std::string_view(text)); }
    ShortText(const ShortText& other) { assign(other.view()); }
    ShortText(ShortText&& other) noexcept { take(other); }
    ShortText& operator=(const ShortText& other) {
        if (this != &other) {
            ShortText copy(other);
            release();
            take(copy);
        }
        return *this;
    }
    ShortText& operator=(ShortText&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ShortText& operator=(std::string_view text) { return *this = ShortText(text); }
    ShortText& operator=(const std::string& text) { return *this = ShortText(text); }
    ShortText& operator=(const char* text) { return *this = ShortText(text); }
    ~ShortText() { release(); }

    std::string_view view() const noexcept {
        return tag() == heapTag ? std::string_view(heapData(), heapSize())
                                : std::string_view(bytes_, tag());
    }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    const char* data() const noexcept { return view().data(); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return size() == 0; }

    friend bool operator==(const ShortText& a, const ShortText& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const ShortText& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const ShortText& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const ShortText& a, const char* b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::ostream& operator<<(std::ostream& out, const ShortText& text) {
        return out << text.view();
    }
    friend void PrintTo(const ShortText& text, std::ostream* out) {
        *out << '"' << text.view() << '"';
    }

private:
    static constexpr unsigned char heapTag = 0xFF;

    unsigned char tag() const noexcept {
        return static_cast<unsigned char>(bytes_[inlineCapacity]);
    }
    void setTag(unsigned char tag) noexcept { bytes_[inlineCapacity] = static_cast<char>(tag); }
    const char* heapData() const noexcept {
        const char* data;
        std::memcpy(&data, bytes_, sizeof data);
        return data;
    }
    std::size_t heapSize() const noexcept {
        std::size_t size;
        std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
        return size;
    }

    void assign(std::string_view text) {
        if (text.size() <= inlineCapacity) {
            if (!text.empty())
                std::memcpy(bytes_, text.data(), text.size());
            setTag(static_cast<unsigned char>(text.size()));
            return;
        }
        char* data = new char[text.size()];
        std::memcpy(data, text.data(), text.size());
        std::size_t size = text.size();
        std::memcpy(bytes_, &data, sizeof data);
        std::memcpy(bytes_ + sizeof data, &size, sizeof size);
        setTag(heapTag);
    }
    void take(ShortText& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.setTag(0);
    }
    void release() noexcept {
        if (tag() == heapTag)
            delete[] heapData();
        setTag(0);
    }

    // Inline: the text in the first bytes and its length in the last. On the heap: the pointer
    // and the length in the first sixteen bytes and heapTag in the last.
    alignas(8) char bytes_[inlineCapacity + 1];
};
static_assert(sizeof(ShortText) == 32);

// An optional text that costs one pointer while it is absent. A long chat holds one parsed item
// per message and most of them carry none of these texts, so the item stays small; otherwise it
// reads like std::optional<std::string>.
class OptionalText {
public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) noexcept {}
    explicit OptionalText(std::string text)
        : text_(std::make_unique<std::string>(std::move(text))) {}
    OptionalText(const OptionalText& other)
        : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
    OptionalText(OptionalText&&) noexcept = default;
    OptionalText& operator=(const OptionalText& other) {
        if (this != &other)
            text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
        return *this;
    }
    OptionalText& operator=(OptionalText&&) noexcept = default;
    OptionalText& operator=(std::nullopt_t) noexcept {
        text_.reset();
        return *this;
    }
    OptionalText& operator=(std::string text) {
        if (text_)
            *text_ = std::move(text);
        else
            text_ = std::make_unique<std::string>(std::move(text));
        return *this;
    }
    OptionalText& operator=(const char* text) { return *this = std::string(text); }
    OptionalText& operator=(const std::optional<std::string>& text) {
        if (text)
            return *this = *text;
        text_.reset();
        return *this;
    }

    bool has_value() const noexcept { return text_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    std::string& operator*() noexcept { return *text_; }
    const std::string& operator*() const noexcept { return *text_; }
    std::string* operator->() noexcept { return text_.get(); }
    const std::string* operator->() const noexcept { return text_.get(); }
    const std::string& value() const {
        if (!text_)
            throw std::bad_optional_access();
        return *text_;
    }
    std::string value_or(std::string_view fallback) const {
        return text_ ? *text_ : std::string(fallback);
    }
    void reset() noexcept { text_.reset(); }
    std::optional<std::string> toOptional() const {
        return text_ ? std::optional<std::string>(*text_) : std::nullopt;
    }

    friend bool operator==(const OptionalText& a, const OptionalText& b) {
        return a.text_ ? (b.text_ && *a.text_ == *b.text_) : !b.text_;
    }
    friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
        return a.text_ ? (b && *a.text_ == *b) : !b;
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.text_; }
    friend void PrintTo(const OptionalText& text, std::ostream* out) {
        if (text.text_)
            *out << '"' << *text.text_ << '"';
        else
            *out << "(nullopt)";
    }

private:
    std::unique_ptr<std::string> text_;
};

} // namespace vellumark::whatsapp
