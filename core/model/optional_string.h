// An optional text that costs one pointer while it is absent: a participant's display name, which
// the senders of a long chat mostly lack, kept in every message. Otherwise it reads and compares
// like std::optional<std::string>.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace vellumark {

// Holds the text in a separate heap string behind one owning pointer, and a null pointer means
// absent. Construction and assignment from a text, present optional or other object end in that
// pointer being filled, while std::nullopt or an empty optional leaves it null. Reads go straight
// through the pointer, so a caller tests for presence first or uses value, value_or or view, which
// handle absence themselves. A present but empty text still owns a string and stays distinct from
// an absent one.
class OptionalString {
public:
    OptionalString() noexcept = default;
    OptionalString(std::nullopt_t) noexcept {}
    OptionalString(std::string text) : text_(std::make_unique<std::string>(std::move(text))) {}
    // The pointer must lead to a terminated string; a null pointer is not taken as absent.
    OptionalString(const char* text) : OptionalString(std::string(text)) {}
    OptionalString(const std::optional<std::string>& text) {
        if (text)
            text_ = std::make_unique<std::string>(*text);
    }
    OptionalString(std::optional<std::string>&& text) {
        if (text)
            text_ = std::make_unique<std::string>(std::move(*text));
    }
    // Copies get a string of their own, so changing one object never shows in the other.
    OptionalString(const OptionalString& other)
        : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
    // The source is left absent, unlike a moved-from std::optional, which still counts as present.
    OptionalString(OptionalString&&) noexcept = default;
    OptionalString& operator=(const OptionalString& other) {
        // This allocates a new string even when one is held, so views and references into the old
        // one end here.
        if (this != &other)
            text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
        return *this;
    }
    OptionalString& operator=(OptionalString&&) noexcept = default;
    OptionalString& operator=(std::nullopt_t) noexcept {
        text_.reset();
        return *this;
    }
    // Assigning a text reuses the one already held, if any.
    OptionalString& operator=(std::string text) {
        // Moving into the held string saves an allocation and keeps references to that string
        // object valid.
        if (text_)
            *text_ = std::move(text);
        else
            text_ = std::make_unique<std::string>(std::move(text));
        return *this;
    }
    OptionalString& operator=(const char* text) { return *this = std::string(text); }
    OptionalString& operator=(const std::optional<std::string>& text) {
        // Goes through the assignment from std::string, so a held string is reused here too.
        if (text)
            return *this = *text;
        text_.reset();
        return *this;
    }
    ~OptionalString() = default;

    bool has_value() const noexcept { return text_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    // Needs a present text: nothing is checked, and dereferencing the null pointer is undefined
    // behaviour.
    const std::string& operator*() const noexcept { return *text_; }
    std::string& operator*() noexcept { return *text_; }
    const std::string* operator->() const noexcept { return text_.get(); }
    std::string* operator->() noexcept { return text_.get(); }
    const std::string& value() const {
        if (!text_)
            throw std::bad_optional_access();
        return *text_;
    }
    std::string value_or(std::string_view fallback) const {
        return text_ ? *text_ : std::string(fallback);
    }
    void reset() noexcept { text_.reset(); }

    // The text without a copy, or nothing.
    std::optional<std::string_view> view() const noexcept {
        // The view points into the held string, so it must not outlive this object or a change of
        // its text.
        return text_ ? std::optional<std::string_view>(*text_) : std::nullopt;
    }
    std::optional<std::string> toOptional() const {
        return text_ ? std::optional<std::string>(*text_) : std::nullopt;
    }
    operator std::optional<std::string>() const { return toOptional(); }

    friend bool operator==(const OptionalString& a, const OptionalString& b) noexcept {
        // Two absent values are equal; an absent one and a present "" are not.
        return a.text_ ? (b.text_ && *a.text_ == *b.text_) : !b.text_;
    }
    friend bool operator==(const OptionalString& a, const std::optional<std::string>& b) noexcept {
        return a.text_ ? (b && *a.text_ == *b) : !b;
    }
    friend bool operator==(const OptionalString& a, std::nullopt_t) noexcept { return !a.text_; }
    // Like std::optional: equal to a text when present and equal to it.
    friend bool operator==(const OptionalString& a, std::string_view b) noexcept {
        return a.text_ && *a.text_ == b;
    }
    // Without this overload a std::string would convert equally well to a view or to an optional,
    // and the comparison would be ambiguous; the same goes for the literal overload below.
    friend bool operator==(const OptionalString& a, const std::string& b) noexcept {
        return a.text_ && *a.text_ == b;
    }
    friend bool operator==(const OptionalString& a, const char* b) noexcept {
        return a.text_ && *a.text_ == b;
    }
    friend void PrintTo(const OptionalString& text, std::ostream* out) {
        if (text.text_)
            *out << '"' << *text.text_ << '"';
        else
            *out << "(nullopt)";
    }

private:
    std::unique_ptr<std::string> text_;
};
// A further data member would break the one-pointer size and stops the build here.
static_assert(sizeof(OptionalString) == sizeof(void*));

} // namespace vellumark
