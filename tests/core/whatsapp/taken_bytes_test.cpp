// A file handed over as a std::string rvalue is read in place when it is clean UTF-8 and through
// the converting path otherwise; either way the result is the one a view of the same bytes gives.
#include <gtest/gtest.h>

#include "core/whatsapp/whatsapp_export_parser.h"

#include "tests/support/whatsapp_export_texts.h"

namespace vellumark::WhatsApp {
namespace {

namespace P = WhatsAppExportParser;
using vellumark::Fixtures::utf16Bytes;

const Date kNow = Date::fromUnixSeconds(1781524800.0);

TEST(WhatsAppTakenBytes, SameResultAsAView) {
    const std::string chat = "31/12/2024, 10:30 - Ann: h\u00E9llo \U0001F60A\n"
                             "31/12/2024, 10:31 - Bob: two\nlines\n"
                             "31/12/2024, 10:32 - Ann: <Media omitted>\n";
    struct Case {
        const char* name;
        std::string input;
        bool keptInPlace;
    };
    const std::vector<Case> cases = {
        {"plain UTF-8", chat, true},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + chat, true},
        {"only the UTF-8 mark", "\xEF\xBB\xBF", true},
        {"UTF-16LE with mark", utf16Bytes(chat, false, true), false},
        {"UTF-16BE without mark", utf16Bytes(chat, true, false), false},
        {"stray byte", chat + "\xFF", false},
        {"NUL byte", chat + std::string(1, '\0'), false},
        {"mark then damage", "\xEF\xBB\xBF" + chat + "\xE2\x82", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P::DecodedText viewed = P::decodeText(std::string_view(c.input));
        std::string taken = c.input;
        const char* storage = taken.data();
        P::DecodedText owned = P::decodeText(std::move(taken));
        EXPECT_EQ(owned.bytes, viewed.bytes);
        EXPECT_EQ(owned.notes, viewed.notes);
        // Large texts live on the heap, so a kept text still has its first storage.
        if (c.keptInPlace && c.input.size() > 32) {
            EXPECT_EQ(owned.bytes.data(), storage);
        }

        auto fromView = P::analyze(std::string_view(c.input), {}, kNow);
        auto fromString = P::analyze(std::string(c.input), {}, kNow);
        ASSERT_EQ(fromView.has_value(), fromString.has_value());
        if (fromView)
            EXPECT_EQ(*fromString, *fromView);
        else
            EXPECT_EQ(fromString.error(), fromView.error());
    }
}

} // namespace
} // namespace vellumark::WhatsApp
