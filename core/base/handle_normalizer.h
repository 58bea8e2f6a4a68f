// Removal of invisible format characters (direction marks, zero-width joiners, the byte order
// mark) that address books and message stores leave inside handles.
#pragma once

#include <string>
#include <string_view>

namespace vellumark::HandleNormalizer {

// The text without every scalar of general category Cf; all other scalars, and any bytes that
// are not well-formed UTF-8, are kept in order.
std::string removingFormatCharacters(std::string_view text);

} // namespace vellumark::HandleNormalizer
