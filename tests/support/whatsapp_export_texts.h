// WhatsApp chat-export texts built in code: lines joined into a file, UTF-16 forms of a text, and
// the scalars of a line for the header scanners.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vellumark::Fixtures {

// The lines joined with `lineBreak` after each one.
std::string whatsAppChat(std::initializer_list<std::string_view> lines,
                         std::string_view lineBreak = "\n");
std::string whatsAppChat(const std::vector<std::string>& lines, std::string_view lineBreak = "\n");

// UTF-8 text as UTF-16 bytes, little- or big-endian, with or without a byte-order mark.
std::string utf16Bytes(std::string_view utf8, bool bigEndian, bool byteOrderMark);

// The Unicode scalars of UTF-8 text (which must be valid).
std::u32string scalarsOf(std::string_view utf8);

} // namespace vellumark::Fixtures
