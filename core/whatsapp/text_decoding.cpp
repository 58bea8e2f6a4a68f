// Turns a chat export's bytes into clean UTF-8: UTF-16 with or without a byte-order mark is
// converted, damaged sequences become U+FFFD and NUL bytes are removed, each change with a note.
#include <algorithm>
#include <optional>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "core/base/utf8.h"
#include "core/whatsapp/detail/parser_text.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp::WhatsAppExportParser {

namespace {

constexpr std::string_view kUTF16Note =
    "The file was UTF-16 text and was converted to UTF-8 for reading.";

// Decodes UTF-16 strictly: an odd byte count or an unpaired surrogate gives nothing.
std::optional<std::string> decodeUTF16(std::string_view bytes, bool bigEndian) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(bigEndian ? "UTF-16BE" : "UTF-16LE", &status);
    if (U_FAILURE(status) || converter == nullptr)
        return std::nullopt;
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::u16string units(bytes.size() / 2 + 1, u'\0');
    int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar*>(units.data()),
                                   static_cast<int32_t>(units.size()), bytes.data(),
                                   static_cast<int32_t>(bytes.size()), &status);
    ucnv_close(converter);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return std::nullopt;
    icu::UnicodeString text(false, reinterpret_cast<const UChar*>(units.data()), length);
    std::string out;
    out.reserve(bytes.size());
    text.toUTF8String(out);
    return out;
}

// Decodes UTF-16 that is known to be UTF-16 (it carries a byte-order mark): an unpaired surrogate
// or an odd final byte becomes U+FFFD, so one damaged unit cannot cost the rest of the chat.
struct RepairedUTF16 {
    std::string text;
    std::size_t replaced = 0;
};

RepairedUTF16 decodeUTF16Repairing(std::string_view bytes, bool bigEndian) {
    RepairedUTF16 out;
    out.text.reserve(bytes.size() + bytes.size() / 2);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t units = bytes.size() / 2;
    auto unitAt = [&](std::size_t i) -> char16_t {
        unsigned char a = data[2 * i], b = data[2 * i + 1];
        return static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    for (std::size_t i = 0; i < units; ++i) {
        char16_t unit = unitAt(i);
        if (unit < 0x80) {
            out.text.push_back(static_cast<char>(unit));
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            char16_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                Utf8::append(out.text, 0x10000 + ((char32_t(unit) - 0xD800) << 10) +
                                           (char32_t(low) - 0xDC00));
                ++i;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            Utf8::append(out.text, Utf8::replacementCharacter);
            ++out.replaced;
            continue;
        }
        Utf8::append(out.text, unit);
    }
    if (bytes.size() % 2 == 1) {
        Utf8::append(out.text, Utf8::replacementCharacter);
        ++out.replaced;
    }
    return out;
}

} // namespace

bool isValidUTF8(std::string_view bytes) {
    return Utf8::isValid(bytes);
}

DecodedText decodeText(std::string&& input) {
    // A byte that is not valid UTF-8 (a UTF-16 byte-order mark is not) or a NUL byte sends the
    // text through the converting path; anything else is already what that path would give.
    std::string_view bytes = input;
    bool bom = bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF";
    if (bom)
        bytes.remove_prefix(3);
    if (bytes.find('\0') != std::string_view::npos || !Utf8::isValid(bytes))
        return decodeText(std::string_view(input));
    if (bom)
        input.erase(0, 3);
    return {std::move(input), {}};
}

DecodedText decodeText(std::string_view input) {
    std::string_view bytes = input;
    if (bytes.size() >= 2) {
        auto b0 = static_cast<unsigned char>(bytes[0]);
        auto b1 = static_cast<unsigned char>(bytes[1]);
        bool bigEndian = b0 == 0xFE && b1 == 0xFF;
        bool littleEndian = b0 == 0xFF && b1 == 0xFE;
        if (bigEndian || littleEndian) {
            RepairedUTF16 decoded = decodeUTF16Repairing(bytes.substr(2), bigEndian);
            std::vector<std::string> notes = {std::string(kUTF16Note)};
            if (decoded.replaced > 0) {
                notes.push_back("The file contains " + ParserText::decimal(decoded.replaced) +
                                " UTF-16 code unit(s) that could not be read; they were replaced "
                                "with \uFFFD.");
            }
            return {std::move(decoded.text), std::move(notes)};
        }
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    if (bytes.size() >= 8) {
        std::size_t sample = std::min<std::size_t>(bytes.size(), 2000);
        std::size_t zeroOdd = 0, zeroEven = 0;
        for (std::size_t i = 0; i < sample; ++i) {
            if (bytes[i] == '\0')
                ++((i % 2 == 1) ? zeroOdd : zeroEven);
        }
        // A few zero bytes on the other side do not rule UTF-16 out: U+DE00, the second half of
        // the most common emoji, and CJK characters such as U+4E00 end in a zero byte. The strict
        // decoder below still rejects anything that is not UTF-16.
        if (4 * zeroOdd > sample && 16 * zeroEven <= zeroOdd) {
            if (auto text = decodeUTF16(bytes, false))
                return {std::move(*text), {std::string(kUTF16Note)}};
        } else if (4 * zeroEven > sample && 16 * zeroOdd <= zeroEven) {
            if (auto text = decodeUTF16(bytes, true))
                return {std::move(*text), {std::string(kUTF16Note)}};
        }
    }
    std::size_t zeros = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\0'));
    if (zeros == 0 && Utf8::isValid(bytes))
        return {std::string(bytes), {}};

    std::string repaired = Utf8::repaired(bytes);
    std::size_t replacements = 0;
    for (std::size_t i = 0; i + 2 < repaired.size() + 0; ++i) {
        if (repaired[i] == '\xEF' && repaired[i + 1] == '\xBF' && repaired[i + 2] == '\xBD')
            ++replacements;
    }
    if (zeros > 0)
        std::erase(repaired, '\0');
    std::vector<std::string> notes;
    if (replacements >= 1) {
        notes.push_back("The file contains " + ParserText::decimal(replacements) +
                        " byte sequence(s) that are not valid UTF-8; they were replaced with "
                        "\uFFFD.");
    }
    if (zeros >= 1) {
        notes.push_back("The file contains " + ParserText::decimal(zeros) +
                        " NUL byte(s); they were removed.");
    }
    return {std::move(repaired), std::move(notes)};
}

} // namespace vellumark::WhatsApp::WhatsAppExportParser
