// Equality and hashing of names and keys under canonical equivalence: "é" typed as one scalar
// and as "e" plus a combining accent are the same name. Message content is never normalized in
// place; only comparisons go through the NFC form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellumark::Nfc {

// The NFC form. Invalid UTF-8 is repaired first, so it compares as its U+FFFD form does.
std::string normalized(std::string_view text);

bool isNormalized(std::string_view text);

// True when both texts have the same NFC form.
bool equal(std::string_view lhs, std::string_view rhs);

// A hash of the NFC form: texts that are equal() hash alike.
std::size_t hash(std::string_view text);

// For unordered containers keyed by names: std::unordered_map<std::string, T, Nfc::Hash,
// Nfc::Equal>. Both accept string_view lookups.
struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return hash(text); }
};

struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view lhs, std::string_view rhs) const { return equal(lhs, rhs); }
};

} // namespace vellumark::Nfc
