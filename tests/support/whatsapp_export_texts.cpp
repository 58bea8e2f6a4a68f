// WhatsApp chat-export texts built in code for the parser's tests.
#include "tests/support/whatsapp_export_texts.h"

namespace vellumark::Fixtures {

namespace {

// Decodes valid UTF-8; enough for texts written in the tests themselves.
std::u32string decode(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        char32_t c;
        std::size_t n;
        // The lead byte gives the sequence length, and the mask drops its length bits. Nothing is
        // refused here: a stray 0x80 would be taken as the start of a two-byte sequence, so
        // callers must pass valid text.
        if (b < 0x80) {
            c = b;
            n = 1;
        } else if (b < 0xE0) {
            c = b & 0x1F;
            n = 2;
        } else if (b < 0xF0) {
            c = b & 0x0F;
            n = 3;
        } else {
            c = b & 0x07;
            n = 4;
        }
        // Each further byte adds six bits: 0xC3 0xA9 gives 0x03 shifted to 0xC0, joined with 0x29
        // to 0xE9. The second bound stops at the end of a text cut inside a sequence.
        for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

// Shifts make the result independent of the machine's own byte order.
void appendUnit(std::string& out, char16_t unit, bool bigEndian) {
    char high = static_cast<char>(unit >> 8);
    char low = static_cast<char>(unit & 0xFF);
    out.push_back(bigEndian ? high : low);
    out.push_back(bigEndian ? low : high);
}

} // namespace

std::string whatsAppChat(std::initializer_list<std::string_view> lines,
                         std::string_view lineBreak) {
    std::string out;
    for (std::string_view line : lines) {
        out += line;
        out += lineBreak;
    }
    return out;
}

std::string whatsAppChat(const std::vector<std::string>& lines, std::string_view lineBreak) {
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += lineBreak;
    }
    return out;
}

std::string utf16Bytes(std::string_view utf8, bool bigEndian, bool byteOrderMark) {
    std::string out;
    if (byteOrderMark)
        appendUnit(out, 0xFEFF, bigEndian);
    for (char32_t c : decode(utf8)) {
        if (c >= 0x10000) {
            // A scalar above 0xFFFF needs two surrogates: 0x1F600 less 0x10000 is 0xF600, whose
            // upper bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
            c -= 0x10000;
            appendUnit(out, static_cast<char16_t>(0xD800 + (c >> 10)), bigEndian);
            appendUnit(out, static_cast<char16_t>(0xDC00 + (c & 0x3FF)), bigEndian);
        } else {
            appendUnit(out, static_cast<char16_t>(c), bigEndian);
        }
    }
    return out;
}

std::u32string scalarsOf(std::string_view utf8) {
    return decode(utf8);
}

} // namespace vellumark::Fixtures
