// Text rules of the chat database reader: WhatsApp's identifier suffixes, the character classes
// its rules test, and the plain number forms its texts use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellumark::WhatsAppDetail {

// The part after the at sign of WhatsApp's identifiers.
inline constexpr std::string_view individualSuffix = "s.whatsapp.net";
inline constexpr std::string_view olderIndividualSuffix = "c.us";
inline constexpr std::string_view groupSuffix = "g.us";
inline constexpr std::string_view broadcastSuffix = "broadcast";
inline constexpr std::string_view linkedIDSuffix = "lid";
inline constexpr std::string_view hostedLinkedIDSuffix = "hosted.lid";
// The feed of status updates, which is not a chat.
inline constexpr std::string_view statusFeedJID = "status@broadcast";

// True when the text ends with "@" and the suffix, compared exactly.
bool hasSuffix(std::string_view jid, std::string_view suffix);
// True when every scalar has a Unicode numeric value (digits of any script, fractions, numerals
// such as the Han ones); false for empty text and for damaged bytes.
bool isAllNumeric(std::string_view text);
// The shortest decimal form that reads back as the same number: "12.0", "-0.1276", "1e-07".
std::string shortestDecimal(double value);
// The last non-empty component between slashes; empty when there is none.
std::string_view lastPathComponent(std::string_view path);
// The text after the last dot of a file name, lower-cased; empty for no dot, a trailing dot or
// a name that is only a leading dot and an extension-like rest (".jpg").
std::string lowercasedExtension(std::string_view fileName);

} // namespace vellumark::WhatsAppDetail
