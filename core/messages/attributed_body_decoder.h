// Getting the plain text out of a message's attributed body (a typedstream archive) without
// trusting it: byte scans check the blob's shape first, the archive reader runs only when every
// class the blob names is allowed, and a scan for the first string's text stands in otherwise.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/messages/typedstream_reader.h"

namespace vellumark::AttributedBodyDecoder {

// 0x04, 0x0B, then "streamtyped".
inline constexpr std::array<std::uint8_t, 13> typedStreamHeader = {
    0x04, 0x0B, 's', 't', 'r', 'e', 'a', 'm', 't', 'y', 'p', 'e', 'd'};

// The last byte of a well-formed blob: the end of the root object.
inline constexpr std::uint8_t endMarker = 0x86;

inline constexpr char32_t objectReplacementCharacter = U'\uFFFC';

// The classes an attributed body may name before the archive reader is let near it.
const TypedStreamClassSet& allowedClasses();

// The bytes of "@#:*%+!^?cCsSiIlLqQfdvBb0123456789": a name made only of these is a type
// encoding, not a class.
const std::bitset<256>& typeEncodingCharacters();

// True when the blob is longer than the header and starts with it.
bool hasTypedStreamHeader(std::span<const std::uint8_t> blob);

// The class names the blob declares, or none when a declaration is malformed.
std::optional<std::set<std::string>> classNames(std::span<const std::uint8_t> blob);

// The plain text of the archive's root when it is a string or an attributed string.
std::optional<std::string> unarchiveText(std::span<const std::uint8_t> blob);

// The archive path: runs only on blobs whose shape and classes pass every check. Not cleaned.
std::optional<std::string> decodeAttributedBody(std::span<const std::uint8_t> blob);

// The text of the first string object found by a byte scan. Not cleaned.
std::optional<std::string> scanTypedStreamString(std::span<const std::uint8_t> blob);

// The text without object replacement characters, and without blank runs around them at
// either end.
std::string cleanMessageText(std::string_view text);

// decodeAttributedBody, else scanTypedStreamString, cleaned; none when neither finds a text.
std::optional<std::string> messageText(std::span<const std::uint8_t> blob);

// A damaged blob whose first string declares more bytes than the blob holds: the characters
// that are there, up to the first byte that cannot belong to them (normally the end of the string
// object, before the attributes); none when there are none. Not cleaned.
std::optional<std::string> recoverCutString(std::span<const std::uint8_t> blob);

// recoverCutString, cleaned; none when it finds nothing or only placeholders. For a blob of
// which messageText gives no text; whoever shows the result must say it may be incomplete.
std::optional<std::string> recoveredMessageText(std::span<const std::uint8_t> blob);

} // namespace vellumark::AttributedBodyDecoder
