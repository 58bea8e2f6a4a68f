// Lower-casing, in the two strengths callers need: ASCII letters only (keys, schemes, column
// names that are ASCII by definition) and the full Unicode mapping of the root locale.
#pragma once

#include <string>
#include <string_view>

namespace vellumark::Casing {

constexpr char asciiLowercase(char byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// The text with A-Z lower-cased; every other byte, ASCII or not, is kept.
std::string asciiLowercased(std::string_view text);

// The one-to-one lower-case mapping of one scalar (ICU's simple case mapping).
char32_t simpleLowercase(char32_t scalar);

// Full lower-casing in the root locale. ASCII is mapped byte by byte and most other scalars one
// to one; only the few whose form needs context (the dotted capital I, the capital sigma) and
// damaged bytes take ICU's whole-text path, which repairs damaged bytes to U+FFFD.
std::string lowercased(std::string_view text);

} // namespace vellumark::Casing
