// A message's text in sixteen bytes: a short text kept inside the record, a longer one on the
// heap, or a text read where its source already keeps it (a chat file's line) instead of a copy
// per message. Reads like a const std::string.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/in_place_text.h"

namespace vellumark {

class MessageText : public InPlaceText<MessageText> {
public:
    using size_type = std::size_t;
    using const_iterator = const char*;
    using iterator = const char*;
    static constexpr size_type npos = std::string_view::npos;
    // Texts this short live inside the record, so a reader's short texts cost no allocation.
    static constexpr size_type inlineCapacity = 15;

    MessageText() noexcept { clearBytes(); }
    MessageText(std::string_view text) { assign(text); }
    MessageText(const std::string& text) { assign(text); }
    MessageText(const char* text) { assign(std::string_view(text)); }
    // A copy owns its bytes: only the message that keeps the source's bytes alive may share them
    // (see Message).
    MessageText(const MessageText& other) { assign(other.view()); }
    // A moved text that read in place owns a copy from then on, since where it goes need not keep
    // the source's bytes alive.
    MessageText(MessageText&& other) { moveFrom(other); }
    MessageText& operator=(const MessageText& other) { return copyAssign(other); }
    MessageText& operator=(MessageText&& other) { return moveAssign(other); }
    MessageText& operator=(std::string_view text) { return *this = MessageText(text); }
    MessageText& operator=(const std::string& text) { return *this = MessageText(text); }
    MessageText& operator=(const char* text) { return *this = MessageText(text); }
    ~MessageText() { reset(); }

    std::string_view view() const noexcept {
        if (kind() == Kind::inlined)
            return {bytes_, inlineSize()};
        return {pointer(), outerSize()};
    }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }
    std::string str() const { return std::string(view()); }
    bool readsInPlace() const noexcept { return kind() == Kind::inPlace; }

    const char* data() const noexcept { return view().data(); }
    size_type size() const noexcept { return view().size(); }
    size_type length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char operator[](size_type at) const noexcept { return view()[at]; }
    char front() const noexcept { return view().front(); }
    char back() const noexcept { return view().back(); }
    size_type find(std::string_view part, size_type from = 0) const noexcept {
        return view().find(part, from);
    }
    size_type find(char ch, size_type from = 0) const noexcept { return view().find(ch, from); }
    size_type rfind(std::string_view part, size_type from = npos) const noexcept {
        return view().rfind(part, from);
    }
    size_type rfind(char ch, size_type from = npos) const noexcept {
        return view().rfind(ch, from);
    }
    bool starts_with(std::string_view part) const noexcept { return view().starts_with(part); }
    bool ends_with(std::string_view part) const noexcept { return view().ends_with(part); }
    bool contains(std::string_view part) const noexcept { return find(part) != npos; }
    // A copy of the part, as std::string::substr gives.
    std::string substr(size_type from = 0, size_type count = npos) const {
        return std::string(view().substr(from, count));
    }

    void clear() noexcept { reset(); }
    MessageText& operator+=(std::string_view more) {
        std::string joined(view());
        joined += more;
        return *this = MessageText(joined);
    }

    friend bool operator==(const MessageText& a, const MessageText& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const MessageText& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const MessageText& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const MessageText& a, const char* b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const MessageText& a, const MessageText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const MessageText& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }
    friend std::string operator+(const MessageText& a, std::string_view b) {
        std::string joined(a.view());
        joined += b;
        return joined;
    }
    friend std::string operator+(std::string_view a, const MessageText& b) {
        std::string joined(a);
        joined += b.view();
        return joined;
    }
    friend std::string operator+(const std::string& a, const MessageText& b) {
        return std::string_view(a) + b;
    }
    friend std::string operator+(const char* a, const MessageText& b) {
        return std::string_view(a) + b;
    }
    friend std::ostream& operator<<(std::ostream& out, const MessageText& text) {
        return out << text.view();
    }
    friend void PrintTo(const MessageText& text, std::ostream* out) {
        *out << '"' << text.view() << '"';
    }

private:
    friend struct Message;
    friend class InPlaceText<MessageText>;
    // The last byte tells the form: below 16 the size of an inline text; else one of these.
    enum class Kind : std::uint8_t { inlined = 0, owned = 0x40, inPlace = 0x80 };

    // Reads `text` where it lies; the message holding this keeps those bytes alive.
    static MessageText inPlace(std::string_view text) {
        MessageText out;
        out.setOuter(text.data(), checkedSize(text.size()), Kind::inPlace);
        return out;
    }
    unsigned char tag() const noexcept {
        return static_cast<unsigned char>(bytes_[inlineCapacity]);
    }
    Kind kind() const noexcept {
        const unsigned char t = tag();
        return t <= inlineCapacity ? Kind::inlined : static_cast<Kind>(t);
    }
    std::size_t inlineSize() const noexcept { return tag(); }
    const char* pointer() const noexcept {
        const char* data;
        std::memcpy(&data, bytes_, sizeof data);
        return data;
    }
    std::size_t outerSize() const noexcept {
        std::uint32_t size;
        std::memcpy(&size, bytes_ + sizeof(const char*), sizeof size);
        return size;
    }
    void setOuter(const char* data, std::uint32_t size, Kind kind) noexcept {
        std::memcpy(bytes_, &data, sizeof data);
        std::memcpy(bytes_ + sizeof data, &size, sizeof size);
        bytes_[inlineCapacity] = static_cast<char>(kind);
    }
    void clearBytes() noexcept { std::memset(bytes_, 0, sizeof bytes_); }

    void assign(std::string_view text) {
        if (text.size() <= inlineCapacity) {
            clearBytes();
            if (!text.empty())
                std::memcpy(bytes_, text.data(), text.size());
            bytes_[inlineCapacity] = static_cast<char>(text.size());
            return;
        }
        const std::uint32_t size = checkedSize(text.size());
        char* data = new char[size];
        std::memcpy(data, text.data(), size);
        setOuter(data, size, Kind::owned);
    }
    void steal(MessageText& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.clearBytes();
    }
    void reset() noexcept {
        if (kind() == Kind::owned)
            delete[] pointer();
        clearBytes();
    }

    // Inline: the text in the first bytes and its size in the last. Otherwise the pointer and the
    // 32-bit size in the first twelve bytes and the form in the last.
    alignas(8) char bytes_[inlineCapacity + 1];
};
static_assert(sizeof(MessageText) == 16);

} // namespace vellumark
