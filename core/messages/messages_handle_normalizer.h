// The handle normal form the contacts reader keys its names by. Unlike the canonical form of
// handle identity it keeps every digit of a value that also holds letters, removes no scheme and
// turns a leading "00" into "+" whatever the number's length.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumark::MessagesHandleNormalizer {

// Trimmed; an address with "@" lower-cased; else "+" and the digits when the value starts with
// "+", "+" and the digits after a leading "00", or the bare digits; a value without any ASCII
// digit lower-cased.
std::string normalize(std::string_view text);

// The last eight digits of a phone-like handle; none for an e-mail address or fewer digits.
std::optional<std::string> suffixKey(std::string_view text);

} // namespace vellumark::MessagesHandleNormalizer
