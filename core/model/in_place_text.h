// What a message's texts that may read where their source keeps the bytes (MessageText,
// SourceText) do alike when they are copied, moved or shared. Each text supplies its own storage:
// `view`, `readsInPlace`, `assign` (an owned copy), `steal` (take another's storage as it is,
// leaving that one empty), `reset` and the factory `inPlace`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace vellumark {

template <class Text> class InPlaceText {
protected:
    // Texts keep their size in 32 bits.
    static std::uint32_t checkedSize(std::size_t size) {
        if (size > UINT32_MAX)
            throw std::length_error("text too long for a message");
        return static_cast<std::uint32_t>(size);
    }

    // For the move constructor: a moved text that read in place owns a copy from then on, since
    // where it goes need not keep the source's bytes alive.
    void moveFrom(Text& other) {
        if (other.readsInPlace())
            self().assign(other.view());
        else
            self().steal(other);
        other.reset();
    }
    Text& copyAssign(const Text& other) {
        if (&self() != &other)
            self() = Text(other);
        return self();
    }
    Text& moveAssign(Text& other) {
        if (&self() != &other) {
            Text taken(std::move(other));
            self().reset();
            self().steal(taken);
        }
        return self();
    }

    // The same text, read in the same place when `text` reads in place.
    static Text sharing(const Text& text) {
        return text.readsInPlace() ? Text::inPlace(text.view()) : Text(text);
    }
    // Moves `other` here as it is, read in place or not: only for a message that takes the
    // bytes' keeper along.
    void takeAsIs(Text& other) noexcept {
        self().reset();
        self().steal(other);
    }

private:
    Text& self() noexcept { return static_cast<Text&>(*this); }
};

} // namespace vellumark
