// Chat bytes in UTF-8, UTF-16 with and without a byte-order mark, and damaged input.
#include <gtest/gtest.h>

#include "core/whatsapp/whatsapp_export_parser.h"

#include "tests/support/whatsapp_export_texts.h"

namespace vellumark::WhatsApp {
namespace {

namespace P = WhatsAppExportParser;
using vellumark::Fixtures::utf16Bytes;

const std::string kUTF16Note = "The file was UTF-16 text and was converted to UTF-8 for reading.";

std::string invalidNote(int count) {
    return "The file contains " + std::to_string(count) +
           " byte sequence(s) that are not valid UTF-8; they were replaced with \uFFFD.";
}
std::string unitNote(int count) {
    return "The file contains " + std::to_string(count) +
           " UTF-16 code unit(s) that could not be read; they were replaced with \uFFFD.";
}
std::string nulNote(int count) {
    return "The file contains " + std::to_string(count) + " NUL byte(s); they were removed.";
}

TEST(WhatsAppTextDecoding, DecodesAndRepairs) {
    // No UTF-16 code unit of this text has a zero low byte, so the zero-byte guess can find it.
    const std::string chat = "31/12/2024, 10:30 - Ann: h\u00E9llo \U0001F60A\n";
    const std::string chatWithZeroLowBytes =
        "31/12/2024, 10:30 - Ann: \U0001F600 \u4E00 see you at the station tomorrow\n";
    struct Case {
        const char* name;
        std::string input;
        std::string bytes;
        std::vector<std::string> notes;
    };
    const std::vector<Case> cases = {
        {"empty", "", "", {}},
        {"only the UTF-8 mark", "\xEF\xBB\xBF", "", {}},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + chat, chat, {}},
        {"plain UTF-8", chat, chat, {}},
        {"UTF-16LE with mark", std::string("\xFF\xFE\x41\x00\x42\x00", 6), "AB", {kUTF16Note}},
        {"UTF-16LE file with mark", utf16Bytes(chat, false, true), chat, {kUTF16Note}},
        {"UTF-16BE file with mark", utf16Bytes(chat, true, true), chat, {kUTF16Note}},
        {"UTF-16LE file without mark", utf16Bytes(chat, false, false), chat, {kUTF16Note}},
        {"UTF-16BE file without mark", utf16Bytes(chat, true, false), chat, {kUTF16Note}},
        // U+DE00 (the second half of U+1F600) and U+4E00 put a zero byte on the other side.
        {"UTF-16LE without mark, zero low bytes",
         utf16Bytes(chatWithZeroLowBytes, false, false),
         chatWithZeroLowBytes,
         {kUTF16Note}},
        {"UTF-16BE without mark, zero low bytes",
         utf16Bytes(chatWithZeroLowBytes, true, false),
         chatWithZeroLowBytes,
         {kUTF16Note}},
        {"six bytes are too few to guess", utf16Bytes("abc", false, false), "abc", {nulNote(3)}},
        {"stray byte",
         "ab\xFF"
         "cd",
         "ab\uFFFDcd",
         {invalidNote(1)}},
        {"truncated sequence", "ab\xE2\x82", "ab\uFFFD", {invalidNote(1)}},
        {"surrogate bytes", "a\xED\xA0\x80z", "a\uFFFD\uFFFD\uFFFDz", {invalidNote(3)}},
        {"NUL bytes", std::string("a\0b\0c\0", 6), "abc", {nulNote(3)}},
        {"both", std::string("a\xFF\0b", 4), "a\uFFFDb", {invalidNote(1), nulNote(1)}},
        // With a byte-order mark the text is UTF-16 even when a unit is damaged: the damaged
        // unit alone becomes U+FFFD and the rest is read.
        {"odd final byte after a mark",
         std::string("\xFF\xFE\x41\x00\x42", 5),
         "A\uFFFD",
         {kUTF16Note, unitNote(1)}},
        {"unpaired high surrogate, little-endian",
         std::string("\xFF\xFE\xE9\x00\x3D\xD8\x41\x00", 8),
         "\u00E9\uFFFDA",
         {kUTF16Note, unitNote(1)}},
        {"unpaired low surrogate and odd byte, big-endian",
         std::string("\xFE\xFF\xDE\x00\x00\x41\x4E\x00\xD8\x3D", 10),
         "\uFFFDA\u4E00\uFFFD",
         {kUTF16Note, unitNote(2)}},
        {"high surrogate at the end",
         std::string("\xFF\xFE\x41\x00\x3D\xD8", 6),
         "A\uFFFD",
         {kUTF16Note, unitNote(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P::DecodedText decoded = P::decodeText(c.input);
        EXPECT_EQ(decoded.bytes, c.bytes);
        EXPECT_EQ(decoded.notes, c.notes);
    }
}

TEST(WhatsAppTextDecoding, StrictValidity) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"plain", true},
        {"\u00E9\u20AC\U0010FFFF", true},
        {"\xC0\xAF", false},         // overlong
        {"\xE0\x80\xAF", false},     // overlong
        {"\xF0\x80\x80\xAF", false}, // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xE2\x82", false},         // cut off
        {"\x80", false},             // stray continuation
        {"\xF5\x80\x80\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(P::isValidUTF8(c.bytes), c.valid);
    }
}

} // namespace
} // namespace vellumark::WhatsApp
