// The texts of parsed items read in place from the chat file the parsed chat holds: they must stay
// readable when the chat moves, own their bytes when copied, and be copies wherever the parser
// changed what the file says.
#include <gtest/gtest.h>

#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp {
namespace {

namespace P = WhatsAppExportParser;

// A fixed clock, 2026-06-15 12:00 UTC, later than the dates in the chat, so the result does not
// depend on the day of the run.
const Date kNow = Date::fromUnixSeconds(1781524800.0);

// Each message shows one reason to view or to copy, and message k, counted from 0, is written at
// minute k, which expectItems uses to check the written time.
const std::string kChat = "31/01/2024, 10:00 - Ann: plain words\n"
                          "31/01/2024, 10:01 - Bo: first line\nsecond line\n"
                          "31/01/2024, 10:02 - Ann: with a carriage return\r\nand more\r\n"
                          "31/01/2024, 10:03 - Bo: fixed this <This message was edited>\n"
                          "31/01/2024, 10:04 - Cy left\n";

WhatsAppParsedChat parsedChat() {
    WhatsAppParseOptions options;
    options.dateOrder = WhatsAppDateOrder::dayMonthYear;
    auto raw = P::analyze(std::string(kChat), {}, kNow);
    EXPECT_TRUE(raw.has_value());
    auto chat = P::parse(std::move(*raw), options, {}, {}, kNow);
    EXPECT_TRUE(chat.has_value()) << (chat ? "" : description(chat.error()));
    return std::move(*chat);
}

// Compares addresses, not contents, so an equal text stored elsewhere does not count. A text may
// end exactly at the file's end.
bool insideFile(const WhatsAppParsedChat& chat, std::string_view text) {
    const std::string& file = *chat.fileText;
    return text.data() >= file.data() && text.data() + text.size() <= file.data() + file.size();
}

struct Expected {
    const char* sender;
    const char* text;
    bool textInPlace;
    bool senderInPlace; // a body with carriage returns is normalised into a copy, sender and all
};

// One row per message of kChat, in the same order. Taking out carriage returns or the edit marker
// gives a copy, and so does a system line.
const Expected kItems[] = {
    {"Ann", "plain words", true, true},
    {"Bo", "first line\nsecond line", true, true},
    {"Ann", "with a carriage return\nand more", false, false},
    {"Bo", "fixed this", false, true},
    {nullptr, "Cy left", false, false},
};

// inPlace is false for a copied chat: no text may then be a view, and the address checks are
// skipped.
void expectItems(const WhatsAppParsedChat& chat, bool inPlace) {
    // Fatal, because the loop indexes kItems by the item's position.
    ASSERT_EQ(chat.items.size(), std::size(kItems));
    for (std::size_t k = 0; k < chat.items.size(); ++k) {
        SCOPED_TRACE(k);
        const WhatsAppParsedItem& item = chat.items[k];
        const Expected& want = kItems[k];
        EXPECT_EQ(item.text, want.text);
        if (want.sender) {
            EXPECT_EQ(item.sender, std::optional<std::string>(want.sender));
        } else {
            EXPECT_FALSE(item.sender.has_value());
        }
        EXPECT_EQ(item.writtenTime, "31/01/2024, 10:0" + std::to_string(k));
        EXPECT_EQ(item.text.isView(), inPlace && want.textInPlace);
        if (inPlace) {
            // The flag alone would also accept a view into other memory, so the address is checked
            // as well.
            EXPECT_EQ(insideFile(chat, item.text), want.textInPlace);
            EXPECT_TRUE(insideFile(chat, item.writtenTime));
            if (item.sender) {
                EXPECT_EQ(insideFile(chat, *item.sender), want.senderInPlace);
            }
        }
    }
}

TEST(ParsedChatText, MessagesAsWrittenAreReadInPlaceAndChangedOnesAreCopies) {
    expectItems(parsedChat(), true);
}

TEST(ParsedChatText, ViewsSurviveMovesOfTheChatAndCopiesOwnTheirText) {
    // Held by pointer so that reset destroys the moved-from chat. The views stay good because the
    // file's text stays where it is while fileText passes to the new chat.
    auto chat = std::make_unique<WhatsAppParsedChat>(parsedChat());
    WhatsAppParsedChat moved = std::move(*chat);
    chat.reset();
    expectItems(moved, true);

    // A copied chat shares the file; its items own their texts.
    WhatsAppParsedChat copied = moved;
    // Equality goes by what the texts say, so views equal owned copies.
    EXPECT_EQ(copied, moved);
    expectItems(copied, false);

    // An item copied out of a chat reads the same after the chat is gone.
    auto source = std::make_unique<WhatsAppParsedChat>(std::move(moved));
    WhatsAppParsedItem first = source->items[0];
    std::vector<WhatsAppParsedItem> items = source->items;
    source.reset();
    EXPECT_EQ(first.text, "plain words");
    EXPECT_EQ(first.sender, std::optional<std::string>("Ann"));
    EXPECT_EQ(items[1].text, "first line\nsecond line");
}

TEST(ParsedChatText, AParseOfAKeptRawChatSharesItsFile) {
    WhatsAppParseOptions options;
    options.dateOrder = WhatsAppDateOrder::dayMonthYear;
    auto raw = std::make_unique<WhatsAppRawChat>(*P::analyze(std::string_view(kChat), {}, kNow));
    // Passing the raw chat without moving it keeps it for a second parse. The equal data pointers
    // below show that the bytes are shared, not copied.
    auto chat = P::parse(*raw, options, {}, {}, kNow);
    ASSERT_TRUE(chat.has_value());
    EXPECT_EQ(chat->fileText->data(), raw->bytes.data());
    // A second parse of the same raw chat shares the file too, and both outlive the raw chat.
    auto again = P::parse(*raw, options, {}, {}, kNow);
    ASSERT_TRUE(again.has_value());
    raw.reset();
    expectItems(*chat, true);
    expectItems(*again, true);
    EXPECT_EQ(*chat, *again);
}

TEST(ParsedChatText, TextValuesBehaveAsStrings) {
    const std::string file = "hello world";
    const ChatText view = ChatText::viewOf(std::string_view(file).substr(6));
    struct Case {
        const char* name;
        ChatText text;
        bool view;
    };
    // A plain array builds its rows in place, which keeps the first one a view. A vector would
    // copy the rows out of its initializer list, and a copy of a view owns its text, as the third
    // row shows.
    const Case cases[] = {
        {"view", ChatText::viewOf(std::string_view(file).substr(6)), true},
        {"owned", ChatText(std::string("world")), false},
        {"copy of a view", view, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, "world");
        EXPECT_EQ(c.text.isView(), c.view);
        ChatText copy = c.text;
        EXPECT_FALSE(copy.isView());
        ChatText moved = std::move(copy);
        EXPECT_EQ(moved, "world");
        // A moved-from ChatText has to be empty, which std::string by itself does not promise.
        EXPECT_TRUE(copy.empty());
    }
    EXPECT_TRUE(ChatText::viewOf({}).empty());
    // A view of nothing is reported as owned.
    EXPECT_FALSE(ChatText::viewOf({}).isView());

    // No text and an empty text are different values, also when compared with a std::optional.
    OptionalChatText absent;
    OptionalChatText empty(std::string{});
    OptionalChatText ann("Ann");
    EXPECT_EQ(absent, std::nullopt);
    EXPECT_EQ(absent, std::optional<std::string>());
    EXPECT_NE(absent, empty);
    EXPECT_EQ(empty, std::optional<std::string>(""));
    EXPECT_EQ(ann, std::optional<std::string>("Ann"));
    EXPECT_NE(ann, std::optional<std::string>("Bo"));
    OptionalChatText copied = ann;
    copied.reset();
    EXPECT_FALSE(copied.has_value());
    EXPECT_EQ(ann.toOptional(), std::optional<std::string>("Ann"));
}

} // namespace
} // namespace vellumark::WhatsApp
