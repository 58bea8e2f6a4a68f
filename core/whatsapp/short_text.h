// Compact texts for records a long chat holds by the hundred thousand: a text that costs one
// pointer while empty, a short text kept inside its owner, an optional text, and a text read in
// place from the chat file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/optional_string.h"

namespace vellumark::WhatsApp {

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
// per message and most of them carry none of these texts, so the item stays small.
using OptionalText = OptionalString;

// A text of a parsed line: either a view into the decoded chat file that the parsed chat holds,
// or a text of its own when the parser had to change what the file says. Twelve bytes, so that a
// long chat's items stay small and cost no allocation for the usual message. A copy always owns
// its text, so a copied item outlives the chat it came from; a moved text keeps reading from the
// chat's file, which the chat holds for as long as it lives.
class ChatText {
public:
    // Texts of up to a gibibyte: the chat file itself is capped well below that.
    static constexpr std::uint32_t maxSize = (1u << 30) - 1;

    ChatText() noexcept { set(nullptr, 0, Kind::view); }
    ChatText(std::string_view text) { assign(text); }
    ChatText(const std::string& text) { assign(text); }
    ChatText(const char* text) { assign(std::string_view(text)); }
    ChatText(const ChatText& other) {
        if (other.kind() == Kind::absent)
            set(nullptr, 0, Kind::absent);
        else
            assign(other.view());
    }
    ChatText(ChatText&& other) noexcept { take(other); }
    ChatText& operator=(const ChatText& other) {
        if (this != &other) {
            ChatText copy(other);
            release();
            take(copy);
        }
        return *this;
    }
    ChatText& operator=(ChatText&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ChatText& operator=(std::string_view text) { return *this = ChatText(text); }
    ChatText& operator=(const std::string& text) { return *this = ChatText(text); }
    ChatText& operator=(const char* text) { return *this = ChatText(text); }
    ~ChatText() { release(); }

    // A text that reads `text` where it lies: the caller keeps those bytes alive and unchanged for
    // as long as this text and every text moved from it.
    static ChatText viewOf(std::string_view text) {
        ChatText out;
        out.set(text.data(), checkedSize(text.size()), Kind::view);
        return out;
    }

    std::string_view view() const noexcept { return {pointer(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    const char* data() const noexcept { return pointer(); }
    std::size_t size() const noexcept { return sizeAndKind_ & maxSize; }
    bool empty() const noexcept { return size() == 0; }
    bool isView() const noexcept { return kind() == Kind::view && size() > 0; }
    std::size_t find(std::string_view part, std::size_t from = 0) const noexcept {
        return view().find(part, from);
    }
    std::size_t find(char ch, std::size_t from = 0) const noexcept { return view().find(ch, from); }

    friend bool operator==(const ChatText& a, const ChatText& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const ChatText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const ChatText& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const ChatText& a, const char* b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::ostream& operator<<(std::ostream& out, const ChatText& text) {
        return out << text.view();
    }
    friend void PrintTo(const ChatText& text, std::ostream* out) {
        *out << '"' << text.view() << '"';
    }

private:
    friend class OptionalChatText;
    enum class Kind : std::uint32_t { view = 0, owned = 1, absent = 2 };

    static std::uint32_t checkedSize(std::size_t size) {
        if (size > maxSize)
            throw std::length_error("text too long for a chat line");
        return static_cast<std::uint32_t>(size);
    }
    Kind kind() const noexcept { return static_cast<Kind>(sizeAndKind_ >> 30); }
    const char* pointer() const noexcept {
        const char* data;
        std::memcpy(&data, pointer_, sizeof data);
        return data;
    }
    void set(const char* data, std::uint32_t size, Kind kind) noexcept {
        std::memcpy(pointer_, &data, sizeof data);
        sizeAndKind_ = size | (static_cast<std::uint32_t>(kind) << 30);
    }
    void assign(std::string_view text) {
        const std::uint32_t size = checkedSize(text.size());
        if (size == 0) {
            set(nullptr, 0, Kind::view);
            return;
        }
        char* data = new char[size];
        std::memcpy(data, text.data(), size);
        set(data, size, Kind::owned);
    }
    void take(ChatText& other) noexcept {
        std::memcpy(pointer_, other.pointer_, sizeof pointer_);
        sizeAndKind_ = other.sizeAndKind_;
        other.set(nullptr, 0, Kind::view);
    }
    void release() noexcept {
        if (kind() == Kind::owned)
            delete[] pointer();
        set(nullptr, 0, Kind::view);
    }

    // The pointer is kept as bytes so that the text aligns on four and packs beside a 32-bit
    // field of its owner.
    unsigned char pointer_[sizeof(const char*)];
    std::uint32_t sizeAndKind_;
};
static_assert(sizeof(ChatText) == 12 && alignof(ChatText) == 4);

// An optional ChatText in the same twelve bytes; otherwise it reads like
// std::optional<std::string> with the text as a ChatText.
class OptionalChatText {
public:
    OptionalChatText() noexcept { text_.set(nullptr, 0, ChatText::Kind::absent); }
    OptionalChatText(std::nullopt_t) noexcept : OptionalChatText() {}
    OptionalChatText(ChatText text) noexcept : text_(std::move(text)) {}
    OptionalChatText(std::string_view text) : text_(text) {}
    OptionalChatText(const std::string& text) : text_(text) {}
    OptionalChatText(const char* text) : text_(text) {}
    OptionalChatText(const std::optional<std::string>& text) : OptionalChatText() {
        if (text)
            text_ = ChatText(*text);
    }
    OptionalChatText& operator=(std::nullopt_t) noexcept {
        reset();
        return *this;
    }
    OptionalChatText& operator=(const std::optional<std::string>& text) {
        return *this = OptionalChatText(text);
    }
    OptionalChatText& operator=(std::string_view text) { return *this = OptionalChatText(text); }
    OptionalChatText& operator=(const std::string& text) { return *this = OptionalChatText(text); }
    OptionalChatText& operator=(const char* text) { return *this = OptionalChatText(text); }
    OptionalChatText& operator=(ChatText text) noexcept {
        text_ = std::move(text);
        return *this;
    }

    bool has_value() const noexcept { return text_.kind() != ChatText::Kind::absent; }
    explicit operator bool() const noexcept { return has_value(); }
    const ChatText& operator*() const noexcept { return text_; }
    const ChatText* operator->() const noexcept { return &text_; }
    const ChatText& value() const {
        if (!has_value())
            throw std::bad_optional_access();
        return text_;
    }
    void reset() noexcept {
        text_.release();
        text_.set(nullptr, 0, ChatText::Kind::absent);
    }
    std::optional<std::string> toOptional() const {
        return has_value() ? std::optional<std::string>(text_.str()) : std::nullopt;
    }

    friend bool operator==(const OptionalChatText& a, const OptionalChatText& b) noexcept {
        return a.has_value() == b.has_value() && a.text_.view() == b.text_.view();
    }
    friend bool operator==(const OptionalChatText& a, const std::optional<std::string>& b) {
        return a.has_value() == b.has_value() && (!b || a.text_.view() == *b);
    }
    friend bool operator==(const OptionalChatText& a, std::nullopt_t) noexcept {
        return !a.has_value();
    }
    friend bool operator==(const OptionalChatText& a, std::string_view b) noexcept {
        return a.has_value() && a.text_.view() == b;
    }
    friend void PrintTo(const OptionalChatText& text, std::ostream* out) {
        if (text.has_value())
            *out << '"' << text.text_.view() << '"';
        else
            *out << "(nullopt)";
    }

private:
    ChatText text_;
};
static_assert(sizeof(OptionalChatText) == 12);

// A text that never changes once made and is shared rather than copied by whoever keeps it: the
// decoded chat file, kept by an opened export and read in place by every parse of it. Reads as a
// const std::string.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText& operator=(std::string text) { return *this = SharedText(std::move(text)); }

    const std::string& str() const noexcept { return text_ ? *text_ : emptyText(); }
    operator const std::string&() const noexcept { return str(); }
    operator std::string_view() const noexcept { return str(); }
    const char* data() const noexcept { return str().data(); }
    std::size_t size() const noexcept { return str().size(); }
    bool empty() const noexcept { return str().empty(); }
    // The text for a reader that must keep it alive by itself.
    std::shared_ptr<const std::string> shared() const {
        return text_ ? text_ : std::make_shared<const std::string>();
    }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.str() == b.str();
    }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept {
        return std::string_view(a.str()) == b;
    }
    friend void PrintTo(const SharedText& text, std::ostream* out) {
        *out << '"' << text.str() << '"';
    }

private:
    static const std::string& emptyText() noexcept {
        static const std::string empty;
        return empty;
    }
    std::shared_ptr<const std::string> text_;
};

} // namespace vellumark::WhatsApp
