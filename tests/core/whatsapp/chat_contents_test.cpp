// Reading one chat of WhatsApp's chat database: texts of every message type, notices, media,
// senders, replies, the date window, chat ids, schema variants and cancellation between rows.
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/whatsapp/media_types.h"

#include "tests/core/whatsapp/chat_store_fixture.h"

namespace vellumark {
namespace {

using Fixtures::backupInfo;
using Fixtures::baseSeconds;
using Fixtures::cell;
using Fixtures::ChatStorageSchema;
using Fixtures::SQLiteCell;
using Fixtures::SQLiteCells;
using Kind = WhatsAppChatStoreError::Kind;

// Fills a small chat database row by row, reads chats back through WhatsAppChatStore::chatContents
// and compares the messages and events that come out. Most tests keep a table of cases, insert one
// row for each, remember the row numbers and then find each result by its id, which is the row
// number in decimal. Rows go in before the store is opened. The last test stands apart and checks
// the media type helpers that need no database.
const std::string annJID = "15550000001@s.whatsapp.net";
const std::string ownerHandle = "+15550001111";

// Tests that need only Ann's chat call buildWithChat, add rows through the returned builder and
// then call read. Tests that need the store itself, to read several chats or to see an error, call
// open and chatContents directly.
class WhatsAppChatContentsTest : public Fixtures::ChatStoreTest {
protected:
    // Chat 1: one-to-one with Ann.
    Fixtures::ChatStorageBuilder& buildWithChat(ChatStorageSchema schema = {}) {
        auto& b = build(std::move(schema));
        b.chat({{"ZCONTACTJID", cell(annJID.c_str())}, {"ZPARTNERNAME", cell("Ann")}});
        return b;
    }

    // Failures are recorded but do not stop the calling test, which then gets empty contents. That
    // is why callers assert that a message was found before they use it.
    WhatsAppChatStore::ChatContents read(std::string_view chat = "1",
                                         std::optional<Date> start = std::nullopt,
                                         std::optional<Date> end = std::nullopt,
                                         WhatsAppChatStore::MediaAvailability media = {}) {
        auto store = open(backupInfo(ownerHandle), std::move(media));
        if (!store)
            return {};
        auto contents = store->chatContents(chat, start, end);
        // The text after << is evaluated only when the check fails, so error() is not called on a
        // successful result.
        EXPECT_TRUE(contents) << description(contents.error());
        return contents ? std::move(*contents) : WhatsAppChatStore::ChatContents{};
    }
};

// The pointer leads into the contents passed in and is valid only while they live and their
// messages are not changed. It is null when no message has this id, which tests also use to show
// that a row did not become a message.
const Message* findMessage(const WhatsAppChatStore::ChatContents& contents, std::string_view id) {
    for (const Message& message : contents.messages) {
        if (message.id == id)
            return &message;
    }
    return nullptr;
}

const ConversationEvent* findEvent(const WhatsAppChatStore::ChatContents& contents,
                                   std::string_view id) {
    for (const ConversationEvent& event : contents.events) {
        if (event.id == id)
            return &event;
    }
    return nullptr;
}

// All rows go into one chat and are read once. Each row must then appear either as an event or as
// a message, with exactly the text of its case.
TEST_F(WhatsAppChatContentsTest, EveryMessageTypeGetsItsText) {
    struct Case {
        std::string name;
        // Only the columns that matter to the case; the chat and the date are added when the row
        // is inserted.
        SQLiteCells message;
        // Media item columns; none for a message without one.
        std::optional<SQLiteCells> media;
        // The expected message text or, for an event, the expected systemText.
        std::string text;
        // The row becomes a group event with this text.
        bool isEvent = false;
        // Only the deleted message, type 14, sets this; its text stays empty instead of getting a
        // placeholder.
        bool isUnsent = false;
    };
    // Ends a notice whose text is absent or consists only of digits. The Arabic-Indic case shows
    // that digits outside ASCII count as well.
    const std::string notStored = "; the details are not stored in readable form";
    // A location with usable coordinates replaces the row's own text, while a contact card gives
    // way to it. Coordinates are usable when both are numbers and they are not both 0. Otherwise
    // own text comes first, then a media title, but only if the item has a file path. What is
    // still empty gets the placeholder with its type, except types 0 and 7 and a photo with a
    // file. The literal "\xff" "a" is split because a hex escape would take the letter as another
    // digit.
    const std::vector<Case> cases{
        {"text", {{"ZTEXT", cell("hi")}}, {}, "hi"},
        {"damaged text is repaired", {{"ZTEXT", cell("caf\xe9")}}, {}, "caf\uFFFD"},
        {"text stored as a blob", {{"ZTEXT", SQLiteCell::blob("blob text")}}, {}, "blob text"},
        {"damaged blob text is repaired",
         {{"ZTEXT", SQLiteCell::blob("\xff"
                                     "a")}},
         {},
         "\uFFFD"
         "a"},
        {"group notification with digits only",
         {{"ZMESSAGETYPE", cell(6)}, {"ZGROUPEVENTTYPE", cell(3)}, {"ZTEXT", cell("12345")}},
         {},
         "WhatsApp group notification (event code 3)" + notStored,
         true},
        {"group notification with Arabic-Indic digits only",
         {{"ZMESSAGETYPE", cell(6)}, {"ZGROUPEVENTTYPE", cell(4)}, {"ZTEXT", cell("\u0661\u0662")}},
         {},
         "WhatsApp group notification (event code 4)" + notStored,
         true},
        {"group notification with words",
         {{"ZMESSAGETYPE", cell(6)},
          {"ZGROUPEVENTTYPE", cell(2)},
          {"ZTEXT", cell("Ann added Bob")}},
         {},
         "WhatsApp group notification (event code 2): Ann added Bob",
         true},
        {"group notification without code or text",
         {{"ZMESSAGETYPE", cell(6)}},
         {},
         "WhatsApp group notification (event code 0)" + notStored,
         true},
        {"system notice without text",
         {{"ZMESSAGETYPE", cell(10)}},
         {},
         "WhatsApp system notice (code 10)" + notStored,
         true},
        {"system notice with text",
         {{"ZMESSAGETYPE", cell(10)}, {"ZTEXT", cell("Messages are encrypted.")}},
         {},
         "Messages are encrypted.",
         true},
        {"location with title",
         {{"ZMESSAGETYPE", cell(5)}, {"ZTEXT", cell("replaced")}},
         SQLiteCells{
             {"ZLATITUDE", cell(51.5)}, {"ZLONGITUDE", cell(-0.1276)}, {"ZTITLE", cell("Office")}},
         "location: Office https://maps.google.com/?q=51.5,-0.1276"},
        {"location in whole and tiny numbers",
         {{"ZMESSAGETYPE", cell(5)}},
         SQLiteCells{{"ZLATITUDE", cell(12.0)}, {"ZLONGITUDE", cell(1e-7)}},
         "location: https://maps.google.com/?q=12.0,1e-07"},
        {"location at zero keeps its text",
         {{"ZMESSAGETYPE", cell(5)}, {"ZTEXT", cell("meet here")}},
         SQLiteCells{{"ZLATITUDE", cell(0.0)}, {"ZLONGITUDE", cell(0.0)}},
         "meet here"},
        {"location at zero without text",
         {{"ZMESSAGETYPE", cell(5)}},
         SQLiteCells{{"ZLATITUDE", cell(0.0)}, {"ZLONGITUDE", cell(0.0)}},
         "[WhatsApp message of type 5 without readable content]"},
        // A text coordinate is no coordinate: read as a number it would put the place at 0.
        {"location with a text latitude keeps its text",
         {{"ZMESSAGETYPE", cell(5)}, {"ZTEXT", cell("meet here")}},
         SQLiteCells{{"ZLATITUDE", cell("north")}, {"ZLONGITUDE", cell(2.5)}},
         "meet here"},
        {"location with a text longitude",
         {{"ZMESSAGETYPE", cell(5)}},
         SQLiteCells{{"ZLATITUDE", cell(2.5)}, {"ZLONGITUDE", SQLiteCell::blob("\x01")}},
         "[WhatsApp message of type 5 without readable content]"},
        {"location with one coordinate",
         {{"ZMESSAGETYPE", cell(5)}},
         SQLiteCells{{"ZLATITUDE", cell(10.0)}},
         "[WhatsApp message of type 5 without readable content]"},
        {"contact card", {{"ZMESSAGETYPE", cell(4)}}, SQLiteCells{}, "Contact card"},
        {"contact card with name",
         {{"ZMESSAGETYPE", cell(4)}},
         SQLiteCells{{"ZVCARDNAME", cell("Dan")}},
         "Contact card: Dan"},
        {"contact card with text",
         {{"ZMESSAGETYPE", cell(4)}, {"ZTEXT", cell("see card")}},
         SQLiteCells{{"ZVCARDNAME", cell("Dan")}},
         "see card"},
        {"deleted", {{"ZMESSAGETYPE", cell(14)}}, {}, "", false, true},
        {"empty type 0", {{"ZMESSAGETYPE", cell(0)}}, {}, ""},
        {"empty type 7", {{"ZMESSAGETYPE", cell(7)}}, {}, ""},
        {"empty type 2",
         {{"ZMESSAGETYPE", cell(2)}},
         {},
         "[WhatsApp message of type 2 without readable content]"},
        {"empty negative type",
         {{"ZMESSAGETYPE", cell(-3)}},
         {},
         "[WhatsApp message of type -3 without readable content]"},
        {"caption of a photo",
         {{"ZMESSAGETYPE", cell(1)}},
         SQLiteCells{{"ZMEDIALOCALPATH", cell("Media/a.jpg")}, {"ZTITLE", cell("look")}},
         "look"},
        {"own text wins over the caption",
         {{"ZMESSAGETYPE", cell(1)}, {"ZTEXT", cell("mine")}},
         SQLiteCells{{"ZMEDIALOCALPATH", cell("Media/a.jpg")}, {"ZTITLE", cell("look")}},
         "mine"},
        {"no caption without a file",
         {{"ZMESSAGETYPE", cell(1)}},
         SQLiteCells{{"ZTITLE", cell("look")}},
         "[WhatsApp message of type 1 without readable content]"},
        {"a photo without text stays empty",
         {{"ZMESSAGETYPE", cell(1)}},
         SQLiteCells{{"ZMEDIALOCALPATH", cell("Media/a.jpg")}},
         ""},
    };
    auto& b = buildWithChat();
    // rows[i] is the row number given to cases[i]; both loops rely on this shared order.
    std::vector<std::int64_t> rows;
    double seconds = baseSeconds;
    for (const Case& c : cases) {
        SQLiteCells message = c.message;
        message.emplace_back("ZCHATSESSION", cell(1));
        // Every row needs a date, because undated rows are counted but not returned.
        message.emplace_back("ZMESSAGEDATE", cell(seconds++));
        // An empty SQLiteCells{} still creates a media item without values, as for the plain
        // contact card, whereas {} in the table means no item at all.
        rows.push_back(c.media ? b.messageWithMedia(message, *c.media) : b.message(message));
    }
    auto contents = read();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string id = std::to_string(rows[i]);
        if (c.isEvent) {
            // A notice must not turn up twice, once as a message and once as an event.
            EXPECT_EQ(findMessage(contents, id), nullptr);
            const ConversationEvent* event = findEvent(contents, id);
            ASSERT_NE(event, nullptr);
            EXPECT_EQ(event->kind, ConversationEvent::Kind::system);
            EXPECT_EQ(event->systemText, c.text);
            EXPECT_EQ(event->source, SourceKind::whatsAppBackup);
            // The notice is kept as text only; no person or new title is read out of it, not even
            // from "Ann added Bob".
            EXPECT_FALSE(event->actor || event->target || event->newTitle);
            continue;
        }
        const Message* message = findMessage(contents, id);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text, c.text);
        EXPECT_EQ(message->isUnsent, c.isUnsent);
        EXPECT_EQ(message->service, Service::whatsApp);
    }
    EXPECT_TRUE(contents.earlierEvents.empty());
}

// Covers three decisions for each media item: whether its path is accepted, which media type it
// gets, and whether the backup has the file.
TEST_F(WhatsAppChatContentsTest, MediaPathsBecomeAttachmentsOfTheBackupDomain) {
    struct Case {
        std::string name;
        SQLiteCells media;
        // nullopt means that the path is refused and the message is left without attachments.
        std::optional<Attachment> expected;
    };
    // The id is left empty because it contains the row number, which is known only after the
    // insert; the comparison below fills it in.
    auto attachment = [](std::string filename, std::optional<std::string> mime,
                         std::optional<std::int64_t> size, bool available, std::string path) {
        return Attachment(Attachment::Init{"", std::move(filename), std::move(mime), size,
                                           std::nullopt, available, std::move(path), std::nullopt});
    };
    const std::string vCard = "BEGIN:VCARD\nVERSION:3.0\nURL:https://example.com/a/b\nEND:VCARD";
    // An accepted path loses its leading slash and gets "Message/" in front, so "/Media/a.jpg"
    // becomes "Message/Media/a.jpg". Only a whole step ".." is refused, which is why "..a" and
    // "b..jpg" pass. The media type is the stored text if that is a plain type, otherwise it
    // follows from the extension: "image/jpeg; name=x.jpg" on x.png gives image/png. The path with
    // a NUL states its length, 7 + 1 + 4 = 12, because a view made from the bare literal would end
    // at the NUL.
    const std::vector<Case> cases{
        {"absolute path",
         {{"ZMEDIALOCALPATH", cell("/Media/a.jpg")}, {"ZFILESIZE", cell(1234)}},
         attachment("a.jpg", "image/jpeg", 1234, true, "Message/Media/a.jpg")},
        {"relative path, upper-case extension, file not in the backup",
         {{"ZMEDIALOCALPATH", cell("Media/chat/B.JPG")}},
         attachment("B.JPG", "image/jpeg", std::nullopt, false, "Message/Media/chat/B.JPG")},
        {"media type stored with the item",
         {{"ZMEDIALOCALPATH", cell("Media/clip.dat")}, {"ZVCARDSTRING", cell("video/mp4")}},
         attachment("clip.dat", "video/mp4", std::nullopt, false, "Message/Media/clip.dat")},
        // A stored text is a media type only when it is nothing else: a whole card that happens
        // to hold a slash is not one.
        {"a card's text is not a media type",
         {{"ZMEDIALOCALPATH", cell("Media/Dan.vcf")}, {"ZVCARDSTRING", cell(vCard.c_str())}},
         attachment("Dan.vcf", "text/vcard", std::nullopt, false, "Message/Media/Dan.vcf")},
        {"parameters are not part of a plain media type",
         {{"ZMEDIALOCALPATH", cell("Media/x.png")},
          {"ZVCARDSTRING", cell("image/jpeg; name=x.jpg")}},
         attachment("x.png", "image/png", std::nullopt, false, "Message/Media/x.png")},
        {"voice note",
         {{"ZMEDIALOCALPATH", cell("Media/voice.opus")}},
         attachment("voice.opus", "audio/opus", std::nullopt, true, "Message/Media/voice.opus")},
        {"unknown extension",
         {{"ZMEDIALOCALPATH", cell("Media/data.xyz")}},
         attachment("data.xyz", std::nullopt, std::nullopt, false, "Message/Media/data.xyz")},
        {"a path that climbs out",
         {{"ZMEDIALOCALPATH", cell("Media/../../Library/x.db")}},
         std::nullopt},
        {"a path made of a parent step", {{"ZMEDIALOCALPATH", cell("..")}}, std::nullopt},
        {"a path with a NUL",
         {{"ZMEDIALOCALPATH", SQLiteCell::of(std::string_view("Media/a\0.jpg", 12))}},
         std::nullopt},
        {"a path that is not UTF-8",
         {{"ZMEDIALOCALPATH", SQLiteCell::blob("Media/\xff.jpg")}},
         std::nullopt},
        {"an empty path", {{"ZMEDIALOCALPATH", cell("")}}, std::nullopt},
        {"no path", {{"ZFILESIZE", cell(10)}}, std::nullopt},
        {"dots that do not climb",
         {{"ZMEDIALOCALPATH", cell("Media/..a/b..jpg")}},
         attachment("b..jpg", "image/jpeg", std::nullopt, false, "Message/Media/..a/b..jpg")},
    };
    auto& b = buildWithChat();
    std::vector<std::int64_t> rows;
    for (const Case& c : cases) {
        // All rows share one date, so only their order of insertion tells them apart; the list of
        // lookups compared at the end relies on it.
        rows.push_back(b.messageWithMedia({{"ZCHATSESSION", cell(1)},
                                           {"ZMESSAGEDATE", cell(baseSeconds)},
                                           {"ZMESSAGETYPE", cell(1)}},
                                          c.media));
    }
    // Only these two paths exist in the pretend backup, so only their attachments are expected to
    // be available.
    const std::set<std::string> stored{"Message/Media/a.jpg", "Message/Media/voice.opus"};
    std::vector<std::string> asked;
    // Stands in for the backup's file list and records each question, so that the test can also
    // check what was not asked.
    auto contents = read("1", std::nullopt, std::nullopt, [&](std::string_view path) {
        asked.emplace_back(path);
        return stored.contains(std::string(path));
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const Message* message = findMessage(contents, std::to_string(rows[i]));
        ASSERT_NE(message, nullptr);
        if (!c.expected) {
            EXPECT_TRUE(message->attachments.empty());
            continue;
        }
        Attachment expected = *c.expected;
        expected.id = "wa-media-" + std::to_string(rows[i]);
        EXPECT_THAT(message->attachments, ::testing::ElementsAre(expected));
    }
    // Only accepted paths are looked up in the backup, each once.
    std::vector<std::string> accepted;
    for (const Case& c : cases) {
        if (c.expected)
            accepted.push_back(*c.expected->storedPath);
    }
    // Comparing whole lists checks order and repeats too: a refused path that was looked up, or an
    // accepted one asked for twice, would show here.
    EXPECT_EQ(asked, accepted);
}

// The sender is settled in steps. An outgoing row belongs to the owner, whatever else it names. In
// a one-to-one chat an incoming row belongs to the chat's person, even if the sender field says
// otherwise. In a group the member row comes first, then the sender field, and a group or
// broadcast address there gives "Unknown member".
TEST_F(WhatsAppChatContentsTest, SendersComeFromTheOwnerMembersIdentifiersAndNames) {
    auto& b = buildWithChat();
    // Chat 2: a group; chat 3: a linked id with only outgoing messages; chat 4: a linked id
    // with an incoming one.
    b.chat({{"ZCONTACTJID", cell("120363001@g.us")}, {"ZSESSIONTYPE", cell(1)}});
    b.chat({{"ZCONTACTJID", cell("98765@lid")}});
    b.chat({{"ZCONTACTJID", cell("4242@LID")}});
    // The first member row, so ZGROUPMEMBER 1 in the cases below means Cat; 77 matches no member.
    b.member({{"ZCHATSESSION", cell(2)},
              {"ZMEMBERJID", cell("15550000003@s.whatsapp.net")},
              {"ZCONTACTNAME", cell("Cat")}});

    struct Case {
        std::string name;
        int chat;
        SQLiteCells row;
        Participant expected;
    };
    const Participant me{ownerHandle, std::nullopt, true};
    const std::vector<Case> cases{
        {"outgoing is the owner whoever is named",
         2,
         {{"ZISFROMME", cell(1)}, {"ZFROMJID", cell("15550000003@s.whatsapp.net")}},
         me},
        {"the member row wins over the sender field",
         2,
         {{"ZGROUPMEMBER", cell(1)}, {"ZFROMJID", cell("15550000009@s.whatsapp.net")}},
         {"+15550000003", "Cat", false}},
        {"a group as sender is an unknown member",
         2,
         {{"ZFROMJID", cell("120363001@g.us")}, {"ZPUSHNAME", cell("Ghost")}},
         {"Unknown member", "Ghost", false}},
        {"a broadcast as sender is an unknown member",
         2,
         {{"ZFROMJID", cell("status@broadcast")}},
         {"Unknown member", std::nullopt, false}},
        {"an unknown member row keeps the sender field",
         2,
         {{"ZGROUPMEMBER", cell(77)}, {"ZFROMJID", cell("15550000006@s.whatsapp.net")}},
         {"+15550000006", std::nullopt, false}},
        {"a self-chosen name from the row",
         2,
         {{"ZFROMJID", cell("15550000004@s.whatsapp.net")}, {"ZPUSHNAME", cell("Dee")}},
         {"+15550000004", "Dee", false}},
        {"a name equal to the handle is dropped",
         2,
         {{"ZFROMJID", cell("15550000005@s.whatsapp.net")}, {"ZPUSHNAME", cell("+15550000005")}},
         {"+15550000005", std::nullopt, false}},
        {"one-to-one takes the chat's person and name",
         1,
         {{"ZFROMJID", cell("15550000009@s.whatsapp.net")}},
         {"+15550000001", "Ann", false}},
        {"outgoing in a linked-id chat", 3, {{"ZISFROMME", cell(1)}}, me},
        {"incoming in a linked-id chat", 4, {}, {"WhatsApp ID 4242", std::nullopt, false}},
    };
    std::vector<std::int64_t> rows;
    for (const Case& c : cases) {
        SQLiteCells row = c.row;
        row.emplace_back("ZCHATSESSION", cell(c.chat));
        row.emplace_back("ZMESSAGEDATE", cell(baseSeconds));
        row.emplace_back("ZTEXT", cell("x"));
        rows.push_back(b.message(row));
    }
    auto store = open(backupInfo(ownerHandle));
    ASSERT_TRUE(store);
    // Each chat is read once from the same store, and the cases then pick their message by chat
    // number.
    std::map<int, WhatsAppChatStore::ChatContents> chats;
    for (int chat : {1, 2, 3, 4}) {
        auto contents = store->chatContents(std::to_string(chat), std::nullopt, std::nullopt);
        ASSERT_TRUE(contents) << description(contents.error());
        chats[chat] = std::move(*contents);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const Message* message = findMessage(chats[c.chat], std::to_string(rows[i]));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->sender, c.expected);
        // The message's own flag must agree with its sender, since both say whether the owner
        // wrote it.
        EXPECT_EQ(message->isFromMe, c.expected.isMe);
    }
    EXPECT_FALSE(chats[1].usesLinkedIDs);
    EXPECT_FALSE(chats[2].usesLinkedIDs);
    // A linked id as the chat's contact is not enough: chat 3 has only outgoing messages, so no
    // linked id appears as a sender. Chat 4 has an incoming one and sets the flag.
    EXPECT_FALSE(chats[3].usesLinkedIDs);
    EXPECT_TRUE(chats[4].usesLinkedIDs);
}

// Covers which date a row gets, whether that date lies in the window and in which order rows come
// back. These are separate matters: the order follows the stored column, not the date finally
// chosen.
TEST_F(WhatsAppChatContentsTest, TheWindowIsInclusiveAndRowsKeepTheStatementOrder) {
    auto& b = buildWithChat();
    // Adds no date of its own, so that a case can leave it out or store something unusable.
    auto add = [&](SQLiteCells row) {
        row.emplace_back("ZCHATSESSION", cell(1));
        row.emplace_back("ZTEXT", cell("x"));
        return std::to_string(b.message(row));
    };
    std::string atStart = add({{"ZMESSAGEDATE", cell(baseSeconds)}});
    std::string atEnd = add({{"ZMESSAGEDATE", cell(baseSeconds + 100)}});
    // This row and the next lie one millisecond outside either end of the window, next to the two
    // rows that lie exactly on its ends.
    add({{"ZMESSAGEDATE", cell(baseSeconds - 0.001)}});
    add({{"ZMESSAGEDATE", cell(baseSeconds + 100.001)}});
    // Without a message date, the sent date decides both the window and the date shown.
    std::string sentOnly = add({{"ZSENTDATE", cell(baseSeconds + 50)}});
    // This row and the next have neither date and count as undated. The second is a group
    // notification, which must not become an event either.
    add({{"ZMESSAGETYPE", cell(0)}});
    add({{"ZMESSAGETYPE", cell(6)}});
    // The same kind of date stored in nanoseconds; it must come back as baseSeconds + 60 and so
    // fall inside the window.
    std::string nanoseconds = add({{"ZMESSAGEDATE", cell((baseSeconds + 60) * 1e9)}});
    // A date past the accepted range falls back to the sent date.
    std::string farFuture =
        add({{"ZMESSAGEDATE", cell(5e9)}, {"ZSENTDATE", cell(baseSeconds + 70)}});
    // A date that is not a number is no date (read as one it would be the first second of
    // 2001): it counts as undated, or falls back to the sent date.
    add({{"ZMESSAGEDATE", cell("soon")}});
    add({{"ZMESSAGEDATE", SQLiteCell::blob("\x01")}, {"ZSENTDATE", cell("later")}});
    std::string textDate =
        add({{"ZMESSAGEDATE", cell("soon")}, {"ZSENTDATE", cell(baseSeconds + 80)}});
    // Another chat's message is not read.
    b.chat({{"ZCONTACTJID", cell("15550000002@s.whatsapp.net")}});
    b.message({{"ZCHATSESSION", cell(2)}, {"ZMESSAGEDATE", cell(baseSeconds + 1)}});

    auto contents = read("1", Date(baseSeconds), Date(baseSeconds + 100));
    std::vector<std::pair<std::string, double>> got;
    for (const Message& message : contents.messages)
        got.emplace_back(message.id, message.date.secondsSinceReferenceDate());
    // The order is that of the raw ZMESSAGEDATE values as SQLite sorts them: NULL first, then
    // numbers, then text. So sentOnly leads, farFuture with its stored 5e9 comes before the far
    // larger nanosecond value, and textDate is last, although the dates they end up with run
    // differently.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{{sentOnly, baseSeconds + 50},
                                                                {atStart, baseSeconds},
                                                                {atEnd, baseSeconds + 100},
                                                                {farFuture, baseSeconds + 70},
                                                                {nanoseconds, baseSeconds + 60},
                                                                {textDate, baseSeconds + 80}}));
    // The two rows without dates, the one with only "soon", and the one with a blob and "later".
    // An undated row cannot be placed inside or outside the window, so the count is the same with
    // and without one.
    EXPECT_EQ(contents.undated, 4);
    EXPECT_TRUE(contents.events.empty());

    // Without a window every dated row is read.
    auto all = read("1");
    // The six messages from the window plus the two that missed it by a millisecond.
    EXPECT_EQ(all.messages.size(), 8u);
    EXPECT_EQ(all.undated, 4);
    for (const Message& message : all.messages)
        EXPECT_GT(message.date, Date(0)) << message.id;
}

// A reply stores the row number of its parent, but the message read from it names the parent's
// stanza with "wa:" in front. This works only if the parent has a usable stanza and was itself
// among the rows read.
TEST_F(WhatsAppChatContentsTest, RepliesPointToTheirParentsStanzaWithinTheRead) {
    auto& b = buildWithChat();
    auto add = [&](double offset, SQLiteCells row) {
        row.emplace_back("ZCHATSESSION", cell(1));
        row.emplace_back("ZMESSAGEDATE", cell(baseSeconds + offset));
        return b.message(row);
    };
    // Fifty seconds before the window starts, so this row is never read and a reply to it has
    // nothing to point to.
    std::int64_t outside = add(-50, {{"ZSTANZAID", cell("OUT")}, {"ZTEXT", cell("old")}});
    std::int64_t parent = add(1, {{"ZSTANZAID", cell("P1")},
                                  {"ZTEXT", cell("question")},
                                  {"ZTOJID", cell("15550001111@s.whatsapp.net")}});
    std::int64_t unnamed = add(2, {{"ZTEXT", cell("no stanza")}});
    // Becomes an event, not a message, yet its stanza can still be replied to.
    std::int64_t notice = add(3, {{"ZSTANZAID", cell("N1")}, {"ZMESSAGETYPE", cell(10)}});
    std::int64_t badStanza =
        add(4, {{"ZSTANZAID", SQLiteCell::blob("\xff\xfe")}, {"ZTEXT", cell("bad")}});
    std::int64_t answer = add(5, {{"ZPARENTMESSAGE", cell(parent)}, {"ZTEXT", cell("answer")}});
    std::int64_t toOutside = add(6, {{"ZPARENTMESSAGE", cell(outside)}, {"ZTEXT", cell("a")}});
    std::int64_t toUnnamed = add(7, {{"ZPARENTMESSAGE", cell(unnamed)}, {"ZTEXT", cell("b")}});
    std::int64_t toNotice = add(8, {{"ZPARENTMESSAGE", cell(notice)}, {"ZTEXT", cell("c")}});
    // A reply that comes before its parent in the chat still finds it.
    std::int64_t early = add(0.5, {{"ZPARENTMESSAGE", cell(answer)}, {"ZTEXT", cell("d")}});
    // Gives the answer a stanza, so that it is both a reply to P1 and the parent of the early row.
    b.execute("UPDATE ZWAMESSAGE SET ZSTANZAID = 'A1' WHERE Z_PK = " + std::to_string(answer));

    auto contents = read("1", Date(baseSeconds), std::nullopt);
    // A message that was not found gives "missing" instead of nullopt; otherwise the checks that
    // expect no reply would also pass for a row that was lost.
    auto replyOf = [&](std::int64_t row) {
        const Message* message = findMessage(contents, std::to_string(row));
        return message ? message->rare().replyToGUID : std::optional<std::string>("missing");
    };
    EXPECT_EQ(replyOf(answer), "wa:P1");
    EXPECT_EQ(replyOf(toOutside), std::nullopt);
    EXPECT_EQ(replyOf(toUnnamed), std::nullopt);
    EXPECT_EQ(replyOf(toNotice), "wa:N1");
    EXPECT_EQ(replyOf(early), "wa:A1");

    const Message* bad = findMessage(contents, std::to_string(badStanza));
    ASSERT_NE(bad, nullptr);
    // The stanza bytes are not UTF-8, so they are dropped instead of repaired: a repaired id could
    // match no other copy. The evidence id then falls back to the row number.
    EXPECT_EQ(bad->guid, std::nullopt);
    EXPECT_EQ(bad->evidenceID(), "id:" + std::to_string(badStanza));

    // Builds the whole expected message, so the comparison also covers every field left at its
    // default. The row's ZTOJID must therefore leave no trace in the message.
    Message::Init init;
    init.id = std::to_string(parent);
    init.guid = "wa:P1";
    init.date = Date(baseSeconds + 1);
    init.sender = Participant{"+15550000001", "Ann", false};
    init.service = Service::whatsApp;
    init.text = "question";
    init.source = SourceKind::whatsAppBackup;
    const Message* question = findMessage(contents, std::to_string(parent));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(*question, Message(init));
    EXPECT_EQ(question->evidenceID(), "guid:wa:P1");
    EXPECT_EQ(question->mergedIDs(), std::vector<std::string>{std::to_string(parent)});
    const ConversationEvent* event = findEvent(contents, std::to_string(notice));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->guid, "wa:N1");
}

// The id must be a complete decimal number that fits and names an existing chat row. Everything
// else gives the same "chat not found" error, whether it is malformed or merely unknown.
TEST_F(WhatsAppChatContentsTest, ChatIdsAreDecimalRowNumbers) {
    auto& b = build();
    b.chat({{"Z_PK", cell(12)}, {"ZCONTACTJID", cell(annJID.c_str())}});
    // A negative row number is unusual but valid in SQLite, so "-5" must be found.
    b.chat({{"Z_PK", cell(-5)}, {"ZCONTACTJID", cell("15550000002@s.whatsapp.net")}});
    b.message({{"ZCHATSESSION", cell(12)},
               {"ZMESSAGEDATE", cell(baseSeconds)},
               {"ZTEXT", cell("twelve")}});
    b.message({{"ZCHATSESSION", cell(-5)},
               {"ZMESSAGEDATE", cell(baseSeconds)},
               {"ZTEXT", cell("minus five")}});
    auto store = open();
    ASSERT_TRUE(store);
    // One sign is allowed: "+12" finds row 12, while "+-12" must fail even if a reader skips the
    // plus first. The number with twenty digits is larger than the 64-bit maximum of about 9.2e18
    // and must be refused, not wrapped round to another row. "1a" must not be read as 1, nor " 12"
    // as 12.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"12", "twelve"},      {"+12", "twelve"},
        {"-5", "minus five"},  {"1a", std::nullopt},
        {"", std::nullopt},    {"+", std::nullopt},
        {" 12", std::nullopt}, {"+-12", std::nullopt},
        {"999", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& [id, text] : cases) {
        SCOPED_TRACE(id);
        auto contents = store->chatContents(id, std::nullopt, std::nullopt);
        if (!text) {
            ASSERT_FALSE(contents);
            EXPECT_EQ(contents.error(), WhatsAppChatStoreError::notReadable("chat not found"));
            continue;
        }
        ASSERT_TRUE(contents) << description(contents.error());
        ASSERT_EQ(contents->messages.size(), 1u);
        EXPECT_EQ(contents->messages.front().text, *text);
    }
}

// Databases differ in the tables and columns they have. A missing part may cost the attachment or
// the coordinates, but the read must succeed and both messages must remain.
TEST_F(WhatsAppChatContentsTest, MissingMediaPartsLeaveMessagesWithoutAttachments) {
    struct Case {
        std::string name;
        // Lists the tables to leave out, then the columns to leave out as pairs of table and
        // column, then whether names are written in lower case.
        ChatStorageSchema schema;
        std::size_t attachments;
        std::string locationText;
    };
    const std::string link = "location: https://maps.google.com/?q=1.5,2.5";
    const std::string noContent = "[WhatsApp message of type 5 without readable content]";
    // Without the media table, the pointer to it or its key, no item can be matched to a message,
    // so the photo loses its file and the place its link. Without only the path column the item is
    // still matched: there is no attachment, but the coordinates are read and the link stays.
    const std::vector<Case> cases{
        {"complete", {}, 1, link},
        {"lower-case names", {{}, {}, true}, 1, link},
        {"no media table", {{"ZWAMEDIAITEM"}, {}, false}, 0, noContent},
        {"no media pointer", {{}, {{"ZWAMESSAGE", "ZMEDIAITEM"}}, false}, 0, noContent},
        {"media without key", {{}, {{"ZWAMEDIAITEM", "Z_PK"}}, false}, 0, noContent},
        {"media without path", {{}, {{"ZWAMEDIAITEM", "ZMEDIALOCALPATH"}}, false}, 0, link},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case builds its database at the same path, so the one from the case before has to
        // go first.
        std::filesystem::remove(databasePath());
        auto& b = buildWithChat(c.schema);
        bool withMedia = !c.schema.omittedTables.contains("ZWAMEDIAITEM");
        SQLiteCells photo{{"ZCHATSESSION", cell(1)},
                          {"ZMESSAGEDATE", cell(baseSeconds)},
                          {"ZMESSAGETYPE", cell(1)},
                          {"ZTEXT", cell("photo")}};
        SQLiteCells place{{"ZCHATSESSION", cell(1)},
                          {"ZMESSAGEDATE", cell(baseSeconds + 1)},
                          {"ZMESSAGETYPE", cell(5)}};
        if (withMedia) {
            b.messageWithMedia(photo, {{"ZMEDIALOCALPATH", cell("Media/p.jpg")}});
            b.messageWithMedia(place, {{"ZLATITUDE", cell(1.5)}, {"ZLONGITUDE", cell(2.5)}});
        } else {
            // The messages still point to media rows 1 and 2, though there is no table to hold
            // them; the read has to cope with such pointers.
            photo.emplace_back("ZMEDIAITEM", cell(1));
            place.emplace_back("ZMEDIAITEM", cell(2));
            b.message(photo);
            b.message(place);
        }
        auto contents = read();
        ASSERT_EQ(contents.messages.size(), 2u);
        EXPECT_EQ(contents.messages[0].text, "photo");
        EXPECT_EQ(contents.messages[0].attachments.size(), c.attachments);
        EXPECT_EQ(contents.messages[1].text, c.locationText);
    }
}

// A cancelled read must report the cancellation and must not hand over the rows already mapped,
// since a caller could take them for the whole chat.
TEST_F(WhatsAppChatContentsTest, CancellationBetweenRowsGivesNoPartialResult) {
    auto& b = buildWithChat();
    for (int i = 0; i < 5; ++i) {
        // Each row has a media path, so mapping a row causes one lookup; the lookups therefore
        // count the rows that were reached.
        b.messageWithMedia({{"ZCHATSESSION", cell(1)}, {"ZMESSAGEDATE", cell(baseSeconds + i)}},
                           {{"ZMEDIALOCALPATH", cell("Media/a.jpg")}});
    }
    // The stop source and the counter are declared before the store because its lookup callback
    // keeps references to them.
    std::stop_source source;
    int lookups = 0;
    auto store = open(backupInfo(), [&](std::string_view) {
        // The user cancels while the second row is mapped.
        if (++lookups == 2)
            source.request_stop();
        return true;
    });
    ASSERT_TRUE(store);
    auto contents = store->chatContents("1", std::nullopt, std::nullopt, source.get_token());
    ASSERT_FALSE(contents);
    EXPECT_EQ(contents.error(), WhatsAppChatStoreError::cancelled());
    // The stop came during row 2 and took effect before row 3, so the other three files were never
    // looked up.
    EXPECT_EQ(lookups, 2);

    // The store stays usable.
    auto again = store->chatContents("1", std::nullopt, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->messages.size(), 5u);
}

// A plain type is one name, one slash and one more name, with nothing before, between or after
// them. This strictness lets the reader tell a media type from a card's text stored in the same
// column.
TEST(WhatsAppMediaTypes, PlainMediaTypesOnly) {
    // The last entry is refused for its length alone: 128 letters after the slash, each of them
    // allowed. The entry ending in a line break guards against a match that ignores a final
    // newline.
    const std::vector<std::pair<std::string, bool>> cases{
        {"image/jpeg", true},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", true},
        {"audio/ogg", true},
        {"image/svg+xml", true},
        {"image/jpeg; name=a", false},
        {"image/ jpeg", false},
        {" image/jpeg", false},
        {"image/", false},
        {"/jpeg", false},
        {"image", false},
        {"a/b/c", false},
        {"text/html\n", false},
        {"BEGIN:VCARD\nURL:https://example.com/x\nEND:VCARD", false},
        {"image/" + std::string(128, 'a'), false},
    };
    for (const auto& [text, plain] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MediaTypes::isPlainMIMEType(text), plain);
    }
    EXPECT_EQ(MediaTypes::preferredMIMEType("jpg"), "image/jpeg");
    EXPECT_EQ(MediaTypes::preferredMIMEType("zip"), "application/zip");
    EXPECT_EQ(MediaTypes::preferredMIMEType("3g2"), "video/3gpp2");
    // The lookup expects an extension already in lower case, so callers must convert it first. The
    // B.JPG attachment above still gets image/jpeg because that happens before the lookup.
    EXPECT_EQ(MediaTypes::preferredMIMEType("JPG"), std::nullopt);
    EXPECT_EQ(MediaTypes::preferredMIMEType(""), std::nullopt);
}

} // namespace
} // namespace vellumark
