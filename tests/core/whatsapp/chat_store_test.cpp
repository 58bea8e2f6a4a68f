// Opening WhatsApp's chat database, its owner, its chats as conversations, the names it puts on
// people, its caches, cancellation and use from several threads.
#include <fstream>
#include <iterator>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/core/whatsapp/chat_store_fixture.h"

namespace vellumark {
namespace {

using Fixtures::backupInfo;
using Fixtures::baseSeconds;
using Fixtures::cell;
using Fixtures::ChatStorageSchema;
using Fixtures::SQLiteCell;
using Kind = WhatsAppChatStoreError::Kind;

// Exercises the chat store on databases built row by row: which files and schemas it accepts, how
// it finds the owner, and how it turns chats, members and names into conversations. Most tests
// build a database, open the store on it and compare the results with values worked out from the
// rows. Rows refer to each other by key, and keys follow the order of insertion from 1, so the
// order of builder calls matters. The last tests cover what the store keeps between calls: answers
// after closing, cancelled reads and reads from several threads.
class WhatsAppChatStoreOpenTest : public Fixtures::ChatStoreTest {};

// One chat with one message: what every readable variant must list and read.
void addOneChat(Fixtures::ChatStorageBuilder& builder) {
    // This must be the first chat in the database, because the message below refers to it by key
    // 1.
    builder.chat(
        {{"ZCONTACTJID", cell("15550002222@s.whatsapp.net")}, {"ZPARTNERNAME", cell("Ann")}});
    builder.message({{"ZCHATSESSION", cell(1)},
                     {"ZMESSAGEDATE", cell(baseSeconds)},
                     {"ZTEXT", cell("hello")},
                     {"ZSTANZAID", cell("S1")},
                     {"ZMESSAGETYPE", cell(0)}});
}

// Each variant leaves out tables or columns, or changes the case of the names. A missing chat or
// message table gives a general refusal, a missing required column is named together with its
// table, and other gaps must still let the one chat be listed and read.
TEST_F(WhatsAppChatStoreOpenTest, SchemaVariantsOpenOrFailWithAClearReason) {
    struct Case {
        std::string name;
        ChatStorageSchema schema;
        // Empty when the variant is readable.
        std::string refusal;
    };
    const std::string notChatDatabase = "this is not a WhatsApp chat database";
    const std::vector<Case> cases{
        {"full", {}, ""},
        {"lower-case names", {{}, {}, true}, ""},
        {"no chat table", {{"ZWACHATSESSION"}, {}, false}, notChatDatabase},
        {"no message table", {{"ZWAMESSAGE"}, {}, false}, notChatDatabase},
        {"messages without their chat",
         {{}, {{"ZWAMESSAGE", "ZCHATSESSION"}}, false},
         "the table ZWAMESSAGE has no column ZCHATSESSION"},
        {"messages without dates",
         {{}, {{"ZWAMESSAGE", "ZMESSAGEDATE"}}, false},
         "the table ZWAMESSAGE has no column ZMESSAGEDATE"},
        {"messages without key",
         {{}, {{"ZWAMESSAGE", "Z_PK"}}, false},
         "the table ZWAMESSAGE has no column Z_PK"},
        {"chats without key",
         {{}, {{"ZWACHATSESSION", "Z_PK"}}, false},
         "the table ZWACHATSESSION has no column Z_PK"},
        {"no optional tables",
         {{"ZWAMEDIAITEM", "ZWAGROUPMEMBER", "ZWAPROFILEPUSHNAME"}, {}, false},
         ""},
        {"messages without media pointer", {{}, {{"ZWAMESSAGE", "ZMEDIAITEM"}}, false}, ""},
        {"media without key", {{}, {{"ZWAMEDIAITEM", "Z_PK"}}, false}, ""},
        {"members without chat", {{}, {{"ZWAGROUPMEMBER", "ZCHATSESSION"}}, false}, ""},
        {"optional message columns",
         {{},
          {{"ZWAMESSAGE", "ZMESSAGETYPE"},
           {"ZWAMESSAGE", "ZTOJID"},
           {"ZWAMESSAGE", "ZISFROMME"},
           {"ZWAMESSAGE", "ZSTANZAID"},
           {"ZWAMESSAGE", "ZTEXT"},
           {"ZWACHATSESSION", "ZCONTACTJID"}},
          false},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All variants use the same path, so the file of the previous one has to go first. In the
        // first round there is nothing to remove, which is not an error.
        std::filesystem::remove(databasePath());
        auto& builder = build(c.schema);
        // The helper writes to both tables, so it is skipped when either is left out. The two
        // variants concerned are refused on opening and need no rows.
        if (!c.schema.omittedTables.contains("ZWACHATSESSION") &&
            !c.schema.omittedTables.contains("ZWAMESSAGE"))
            addOneChat(builder);
        auto store = tryOpen();
        if (!c.refusal.empty()) {
            ASSERT_FALSE(store);
            // The whole error is compared, so the wording of the detail is part of what is tested.
            EXPECT_EQ(store.error(), WhatsAppChatStoreError::notReadable(c.refusal));
            continue;
        }
        ASSERT_TRUE(store) << description(store.error());
        auto conversations = (*store)->conversations();
        ASSERT_TRUE(conversations) << description(conversations.error());
        ASSERT_EQ(conversations->size(), 1u);
        // The other person comes first in a one-to-one chat. Without the identifier column the
        // chat is still listed, with an empty handle for that person.
        EXPECT_EQ(conversations->front().participants.front().handle,
                  c.schema.omittedColumns.contains({"ZWACHATSESSION", "ZCONTACTJID"})
                      ? ""
                      : "+15550002222");
        // A conversation's id is the chat's key written as text, so the first chat is "1".
        auto contents = (*store)->chatContents("1", std::nullopt, std::nullopt);
        ASSERT_TRUE(contents) << description(contents.error());
        ASSERT_EQ(contents->messages.size(), 1u);
        EXPECT_EQ(contents->messages.front().date, Date(baseSeconds));
    }
}

TEST_F(WhatsAppChatStoreOpenTest, FilesThatAreNoUsableWorkingCopyAreNotReadable) {
    struct Case {
        std::string name;
        std::filesystem::path path;
        std::string detailPart;
    };
    std::filesystem::path garbage = folder / "garbage.sqlite";
    // The file exists and holds 4096 bytes, so it gets past the checks for a missing file and for
    // a folder and fails on its content.
    std::ofstream(garbage) << std::string(4096, 'x');
    std::filesystem::path outside = scratch / "outside" / "ChatStorage.sqlite";
    {
        // This one is a complete, readable database, so its location is the only thing that can
        // make the store refuse it. The scope ends the builder before the store is tried on the
        // file.
        Fixtures::ChatStorageBuilder original(outside);
        addOneChat(original);
    }
    const std::vector<Case> cases{
        {"missing", folder / "absent.sqlite", "Database not found"},
        {"not a database", garbage, "not a database"},
        // An original file, not a private working copy, is never opened in place.
        {"outside the private storage", outside, "not a private working copy"},
        {"a folder", folder, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = WhatsAppChatStore::init(c.path, backupInfo(), {});
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().kind, Kind::notReadable);
        // Only a part of the detail is compared, which leaves room for other text around it, such
        // as a path.
        EXPECT_THAT(store.error().detail, ::testing::HasSubstr(c.detailPart));
    }
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects the names in a set, so two listings compare equal whatever order the directory gives
// them in. An extra file left beside the database, such as a SQLite journal, would show up as a
// difference.
std::set<std::string> folderEntries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Takes the file's bytes and the folder's entries before opening, reads the list and both chats,
// and compares again after closing. The group with a member is there so that the member table is
// read too.
TEST_F(WhatsAppChatStoreOpenTest, ReadingLeavesTheWorkingCopyAsItWas) {
    auto& b = build();
    addOneChat(b);
    b.chat({{"ZCONTACTJID", cell("120363001@g.us")}, {"ZSESSIONTYPE", cell(1)}});
    b.member({{"ZCHATSESSION", cell(2)}, {"ZMEMBERJID", cell("15550000003@c.us")}});
    b.message({{"ZCHATSESSION", cell(2)}, {"ZMESSAGEDATE", cell(baseSeconds)}});
    // Finishing comes before the snapshot, as otherwise the builder's last writes could be
    // mistaken for changes made by the store.
    b.finish();
    std::string before = fileBytes(databasePath());
    std::set<std::string> entriesBefore = folderEntries(folder);

    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->conversations());
    ASSERT_TRUE(store->chatContents("1", std::nullopt, std::nullopt));
    ASSERT_TRUE(store->chatContents("2", std::nullopt, std::nullopt));
    // The store is closed before the comparison, so whatever closing writes or leaves behind is
    // covered as well.
    store->close();
    EXPECT_EQ(fileBytes(databasePath()), before);
    EXPECT_EQ(folderEntries(folder), entriesBefore);
}

TEST_F(WhatsAppChatStoreOpenTest, AViewInPlaceOfATableIsNotAChatTable) {
    auto& b = build();
    addOneChat(b);
    // A file's schema is outside input: a view posing as the chat table is never run.
    b.execute("ALTER TABLE ZWACHATSESSION RENAME TO ZREALSESSION");
    // The view returns the same rows and columns as the real table. The refusal can therefore only
    // come from the kind of object, not from a missing column.
    b.execute("CREATE VIEW ZWACHATSESSION AS SELECT * FROM ZREALSESSION");
    auto store = tryOpen();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(),
              WhatsAppChatStoreError::notReadable("this is not a WhatsApp chat database"));
}

// Incoming messages name the phone's own account as recipient, so counting them reveals the owner
// when the source gives none. Each case sets its own mix of recipients and expects the same answer
// from the store, from its source information and from the last participant.
TEST_F(WhatsAppChatStoreOpenTest, OwnerIsTheMostFrequentRecipientUnlessTheSourceNamesOne) {
    struct Case {
        std::string name;
        // Incoming (recipient, count) pairs; outgoing messages carry recipient "out@...".
        std::vector<std::pair<std::string, int>> recipients;
        // Passed to the store with the source information. Empty means the store has to work the
        // owner out.
        std::optional<std::string> given;
        std::optional<std::string> expected;
        // Leaves out ZTOJID, so the three incoming messages offer nothing to count and the owner
        // stays unknown.
        bool withoutRecipientColumn = false;
    };
    // In the tie both numbers have two messages and 15550009999 is inserted first. The answer is
    // still +15550001111, so the order of rows does not decide. In the group case nine messages
    // are incoming, but none of them names a phone number.
    const std::vector<Case> cases{
        {"most frequent",
         {{"15550001111@s.whatsapp.net", 3}, {"15550009999@s.whatsapp.net", 1}},
         std::nullopt,
         "+15550001111"},
        {"device suffix after a colon",
         {{"15550001111:27@s.whatsapp.net", 2}},
         std::nullopt,
         "+15550001111"},
        {"ties go to the identifier that sorts first",
         {{"15550009999@s.whatsapp.net", 2}, {"15550001111@s.whatsapp.net", 2}},
         std::nullopt,
         "+15550001111"},
        {"groups and linked ids are not the owner",
         {{"123-456@g.us", 5}, {"777@lid", 4}},
         std::nullopt,
         std::nullopt},
        {"the source's owner wins", {{"15550001111@s.whatsapp.net", 3}}, "+4930123", "+4930123"},
        {"no recipient column",
         {{"15550001111@s.whatsapp.net", 3}},
         std::nullopt,
         std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(databasePath());
        ChatStorageSchema schema;
        if (c.withoutRecipientColumn)
            schema.omittedColumns.insert({"ZWAMESSAGE", "ZTOJID"});
        auto& builder = build(schema);
        builder.chat({{"ZCONTACTJID", cell("15550002222@s.whatsapp.net")}});
        // Runs on across both loops below, so no two messages of a case share a date.
        double seconds = baseSeconds;
        for (const auto& [recipient, count] : c.recipients) {
            for (int i = 0; i < count; ++i) {
                builder.message({{"ZCHATSESSION", cell(1)},
                                 {"ZMESSAGEDATE", cell(seconds++)},
                                 {"ZISFROMME", cell(0)},
                                 {"ZTOJID", cell(recipient.c_str())}});
            }
        }
        // Outgoing messages name the other side as recipient and never count.
        for (int i = 0; i < 5; ++i) {
            // Five outgoing messages outnumber the three incoming ones of the first case. If they
            // were counted, the owner would wrongly become +15550002222.
            builder.message({{"ZCHATSESSION", cell(1)},
                             {"ZMESSAGEDATE", cell(seconds++)},
                             {"ZISFROMME", cell(1)},
                             {"ZTOJID", cell("15550002222@s.whatsapp.net")}});
        }
        auto store = open(backupInfo(c.given));
        ASSERT_TRUE(store);
        EXPECT_EQ(store->ownerHandle(), c.expected);
        // An owner found by counting is also written into the store's source information, not just
        // returned by ownerHandle().
        EXPECT_EQ(store->info().ownerHandle, c.expected);
        auto conversations = store->conversations();
        ASSERT_TRUE(conversations);
        ASSERT_EQ(conversations->size(), 1u);
        // The phone's own side is the last participant and is present even when the owner is
        // unknown, then with an empty handle.
        EXPECT_EQ(conversations->front().participants.back(),
                  (Participant{c.expected.value_or(""), std::nullopt, true}));
    }
}

// Calls the conversion directly, without a database. The part before the @ loses a device suffix
// such as ":3", and the server after it, compared without regard to case, decides the form: digits
// at a phone number server get a plus sign, linked ids get a "WhatsApp ID" prefix, and groups and
// broadcasts give no handle. Without a known server the digits stay bare, so "15550001111" gets no
// plus.
TEST(WhatsAppChatStoreHandles, HandlesForIdentifiers) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"15550001111@s.whatsapp.net", "+15550001111"},
        {"15550001111@c.us", "+15550001111"},
        {"15550001111@S.WhatsApp.NET", "+15550001111"},
        {" \t15550001111@s.whatsapp.net\u00A0", "+15550001111"},
        {"15550001111:3@s.whatsapp.net", "+15550001111"},
        // Digits of another script are still a number.
        {"\u0661\u0662\u0663@s.whatsapp.net", "+\u0661\u0662\u0663"},
        {"john@s.whatsapp.net", "john"},
        {"98765@lid", "WhatsApp ID 98765"},
        {"98765:4@hosted.lid", "WhatsApp ID 98765"},
        {"120363@g.us", std::nullopt},
        {"status@broadcast", std::nullopt},
        {"1555@broadcast", std::nullopt},
        {"15550001111", "15550001111"},
        {"@s.whatsapp.net", "s.whatsapp.net"},
        {":5@x", "5"},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        // Line breaks are not trimmed.
        {"\n15550001111@s.whatsapp.net", "\n15550001111"},
    };
    for (const auto& [jid, expected] : cases) {
        SCOPED_TRACE(jid);
        EXPECT_EQ(WhatsAppChatStore::handleForJID(jid), expected);
    }
}

class WhatsAppChatStoreListTest : public Fixtures::ChatStoreTest {};

// Builds twelve chats whose keys match the numbers in the comments, then checks which are listed,
// in what order, and with which title, people, count and dates. Titles fall back from the chat's
// own name to an address book name, then a self-chosen name, then the handle.
TEST_F(WhatsAppChatStoreListTest, ChatsBecomeConversationsWithTitlesAndParticipants) {
    auto& b = build();
    const std::string owner = "15550001111@s.whatsapp.net";
    // 1: named one-to-one chat.
    b.chat({{"ZCONTACTJID", cell("15550000001@s.whatsapp.net")}, {"ZPARTNERNAME", cell("Ann")}});
    // 2: unnamed; the address book names the person through a group membership.
    b.chat({{"ZCONTACTJID", cell("15550000002@s.whatsapp.net")}, {"ZPARTNERNAME", cell("")}});
    // 3: unnamed; only a self-chosen name.
    b.chat({{"ZCONTACTJID", cell("15550000003@s.whatsapp.net")}});
    // 4: no name anywhere: titled by the handle.
    b.chat({{"ZCONTACTJID", cell("15550000004@s.whatsapp.net")}});
    // 5: a group without a name, with members.
    b.chat({{"ZCONTACTJID", cell("120363001@g.us")}, {"ZSESSIONTYPE", cell(1)}});
    // 6: notices only: not listed.
    b.chat({{"ZCONTACTJID", cell("15550000006@s.whatsapp.net")}});
    // 7: the status feed: not listed.
    b.chat({{"ZCONTACTJID", cell("status@broadcast")}});
    // 8: session type 3: not listed.
    b.chat({{"ZCONTACTJID", cell("15550000008@s.whatsapp.net")}, {"ZSESSIONTYPE", cell(3)}});
    // 9: removed, listed all the same; its name equals its handle.
    b.chat({{"ZCONTACTJID", cell("15550000009@s.whatsapp.net")},
            {"ZPARTNERNAME", cell("+15550000009")},
            {"ZREMOVED", cell(1)}});
    // 10: no messages at all.
    b.chat({{"ZCONTACTJID", cell("15550000010@s.whatsapp.net")}});
    // 11: a named group found by its group information only.
    b.chat({{"ZCONTACTJID", cell("120363002@g.us")},
            {"ZPARTNERNAME", cell("Book club")},
            {"ZGROUPINFO", cell(4)}});
    // 12: a chat whose identifier is not a phone number.
    b.chat({{"ZCONTACTJID", cell("98765@lid")}});

    // No chat has key 99. The name is still used for chat 2, because names are looked up by
    // identifier and not by the chat the membership belongs to.
    b.member({{"ZCHATSESSION", cell(99)},
              {"ZMEMBERJID", cell("15550000002@s.whatsapp.net")},
              {"ZCONTACTNAME", cell("Bob Contact")}});
    b.pushName({{"ZJID", cell("15550000003@s.whatsapp.net")}, {"ZPUSHNAME", cell("Cat")}});
    // Group 5's members, kept in row order with the duplicate and the owner; a group identifier
    // names no person and is left out.
    b.member({{"ZCHATSESSION", cell(5)}, {"ZMEMBERJID", cell("15550000003@s.whatsapp.net")}});
    b.member({{"ZCHATSESSION", cell(5)}, {"ZMEMBERJID", cell("120363001@g.us")}});
    // The earlier row already gave this person the name "Bob Contact", so "Bobby" is not used, not
    // even inside this group.
    b.member({{"ZCHATSESSION", cell(5)},
              {"ZMEMBERJID", cell("15550000002@s.whatsapp.net")},
              {"ZFIRSTNAME", cell("Bobby")}});
    // As a member row the owner is an ordinary participant, not marked as the phone's own side.
    // The marked one is added at the end as well, so the owner appears twice in group 5.
    b.member({{"ZCHATSESSION", cell(5)}, {"ZMEMBERJID", cell(owner.c_str())}});
    b.member({{"ZCHATSESSION", cell(5)}, {"ZMEMBERJID", cell("15550000003@s.whatsapp.net")}});

    // The messages are incoming and addressed to the owner, which lets the store work the owner
    // out from them. Type 0 is an ordinary message, while types 6 and 10 are used below as
    // notices.
    auto add = [&](int chat, double seconds, int type = 0) {
        b.message({{"ZCHATSESSION", cell(chat)},
                   {"ZMESSAGEDATE", cell(seconds)},
                   {"ZMESSAGETYPE", cell(type)},
                   {"ZISFROMME", cell(0)},
                   {"ZTOJID", cell(owner.c_str())}});
    };
    // Chats 7 and 8 get ordinary messages too, so their absence from the list is due to their kind
    // and not to being empty. Each date is the base plus the chat's key, which the expected values
    // below rely on.
    for (int chat : {1, 2, 3, 4, 7, 8, 9, 11, 12})
        add(chat, baseSeconds + chat);
    // Group 5: notices do not count, nor do they move the first and last dates; one date is
    // stored in nanoseconds, one lies past the dates that can be read.
    add(5, baseSeconds - 100, 6);
    // The value is 700,000,010 seconds times 1e9. Read as nanoseconds it is the base plus 10,
    // which becomes the group's first date.
    add(5, (baseSeconds + 10) * 1e9);
    add(5, baseSeconds + 20);
    // This message counts towards the total of 3 but does not become the last date, which stays at
    // the base plus 20.
    add(5, 5e9);
    add(5, baseSeconds + 500, 10);
    // Both messages are notices, so the chat has none that count and drops out of the list like
    // the empty chat 10.
    add(6, baseSeconds, 6);
    add(6, baseSeconds, 10);

    auto store = open();
    ASSERT_TRUE(store);
    auto listed = store->conversations();
    ASSERT_TRUE(listed) << description(listed.error());

    const Participant me{"+15550001111", std::nullopt, true};
    // Builds the expected conversation for a chat with a single message. First and last date are
    // the same, and the phone's own side follows the other person.
    auto oneToOne = [&](int pk, std::string title, Participant other, std::string jid) {
        Conversation c;
        c.id = std::to_string(pk);
        c.title = std::move(title);
        c.participants = {std::move(other), me};
        c.messageCount = 1;
        c.firstDate = c.lastDate = Date(baseSeconds + pk);
        c.source = SourceKind::whatsAppBackup;
        c.chatIdentifier = std::move(jid);
        return c;
    };
    Conversation group;
    group.id = "5";
    group.title = "WhatsApp group";
    // The five entries are the four person rows in insertion order plus the marked owner. The
    // third comes from the owner's member row, and the two equal ones from the repeated member.
    group.participants = {Participant{"+15550000003", "Cat", false},
                          Participant{"+15550000002", "Bob Contact", false},
                          Participant{"+15550001111", std::nullopt, false},
                          Participant{"+15550000003", "Cat", false}, me};
    group.isGroup = true;
    group.messageCount = 3;
    group.firstDate = Date(baseSeconds + 10);
    group.lastDate = Date(baseSeconds + 20);
    group.source = SourceKind::whatsAppBackup;
    group.chatIdentifier = group.groupID = "120363001@g.us";
    // Borrows the count and dates of a single-message chat. The participants are replaced next,
    // because this group has no member rows and so holds the owner alone.
    Conversation club = oneToOne(11, "Book club", me, "120363002@g.us");
    club.participants = {me};
    club.isGroup = true;
    club.groupID = "120363002@g.us";

    // The order is that of the chat keys. Group 5 stands before chat 9 although both its first and
    // its last date are later, so dates do not sort the list.
    const std::vector<Conversation> expected{
        oneToOne(1, "Ann", {"+15550000001", "Ann", false}, "15550000001@s.whatsapp.net"),
        oneToOne(2, "Bob Contact", {"+15550000002", "Bob Contact", false},
                 "15550000002@s.whatsapp.net"),
        oneToOne(3, "Cat", {"+15550000003", "Cat", false}, "15550000003@s.whatsapp.net"),
        oneToOne(4, "+15550000004", {"+15550000004", std::nullopt, false},
                 "15550000004@s.whatsapp.net"),
        group,
        oneToOne(9, "+15550000009", {"+15550000009", std::nullopt, false},
                 "15550000009@s.whatsapp.net"),
        club,
        oneToOne(12, "WhatsApp ID 98765", {"WhatsApp ID 98765", std::nullopt, false}, "98765@lid"),
    };
    // The sizes must agree before the loop indexes both lists by the same position.
    ASSERT_EQ(listed->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        // Title and participants are compared on their own first, so a failure shows which part
        // differs before the whole conversation is compared.
        EXPECT_EQ((*listed)[i].title, expected[i].title);
        EXPECT_EQ((*listed)[i].participants, expected[i].participants);
        EXPECT_EQ((*listed)[i], expected[i]);
    }
}

// Uses the same group, member and three messages for each variant, and checks that a gap changes
// just the message count or the number of participants, while the title and the group flag stay.
TEST_F(WhatsAppChatStoreListTest, MissingOptionalPartsChangeOnlyWhatTheyFeed) {
    struct Case {
        std::string name;
        ChatStorageSchema schema;
        std::int64_t groupCount;
        std::size_t groupParticipants;
    };
    const std::vector<Case> cases{
        {"complete", {}, 1, 2},
        // Without message types every row counts, notices included.
        {"no message types", {{}, {{"ZWAMESSAGE", "ZMESSAGETYPE"}}, false}, 3, 2},
        // Without the member table a group has the owner alone.
        {"no member table", {{"ZWAGROUPMEMBER"}, {}, false}, 1, 1},
        {"members without chat", {{}, {{"ZWAGROUPMEMBER", "ZCHATSESSION"}}, false}, 1, 1},
        {"lower-case names", {{}, {}, true}, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(databasePath());
        auto& b = build(c.schema);
        // The row sets neither a session type nor group information, so the group has to be
        // recognised without them, from its identifier.
        b.chat({{"ZCONTACTJID", cell("120363001@g.us")}, {"ZPARTNERNAME", cell("Team")}});
        // The member is added unless its table is left out. With just the chat column gone the row
        // exists but cannot be tied to the group, which gives one participant as well.
        if (!c.schema.omittedTables.contains("ZWAGROUPMEMBER"))
            b.member({{"ZCHATSESSION", cell(1)}, {"ZMEMBERJID", cell("15550000003@c.us")}});
        b.message({{"ZCHATSESSION", cell(1)},
                   {"ZMESSAGEDATE", cell(baseSeconds)},
                   {"ZMESSAGETYPE", cell(0)}});
        // The three messages have types 0, 6 and 10 and the same date. With types known only the
        // first counts, giving 1. Without the type column notices cannot be told apart, giving 3.
        b.message({{"ZCHATSESSION", cell(1)},
                   {"ZMESSAGEDATE", cell(baseSeconds)},
                   {"ZMESSAGETYPE", cell(6)}});
        b.message({{"ZCHATSESSION", cell(1)},
                   {"ZMESSAGEDATE", cell(baseSeconds)},
                   {"ZMESSAGETYPE", cell(10)}});
        auto store = open();
        ASSERT_TRUE(store);
        auto listed = store->conversations();
        ASSERT_TRUE(listed) << description(listed.error());
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ(listed->front().title, "Team");
        EXPECT_TRUE(listed->front().isGroup);
        EXPECT_EQ(listed->front().messageCount, c.groupCount);
        EXPECT_EQ(listed->front().participants.size(), c.groupParticipants);
    }
}

// Fills the member and push name tables with awkward rows and checks the three maps made from
// them. Address book names keep the first usable value for an identifier, while self-chosen names
// keep the last.
TEST_F(WhatsAppChatStoreListTest, NameTablesKeepTheFirstUsableAddressBookName) {
    auto& b = build();
    // Only spaces: ignored, and no fall back to the first name of the same row.
    b.member({{"ZMEMBERJID", cell("a@s.whatsapp.net")},
              {"ZCONTACTNAME", cell("  ")},
              {"ZFIRSTNAME", cell("Ignored")}});
    // The first usable name for this identifier, so "Alice" stays and "Later" in the next row is
    // ignored.
    b.member({{"ZMEMBERJID", cell("a@s.whatsapp.net")}, {"ZFIRSTNAME", cell("Alice")}});
    b.member({{"ZMEMBERJID", cell("a@s.whatsapp.net")}, {"ZCONTACTNAME", cell("Later")}});
    // Not valid UTF-8 as a BLOB: no name, but still a member.
    b.member(
        {{"ZMEMBERJID", cell("b@s.whatsapp.net")}, {"ZCONTACTNAME", SQLiteCell::blob("\xff\xfe")}});
    // Without an identifier the row is skipped altogether.
    b.member({{"ZCONTACTNAME", cell("Nobody")}});
    // Damaged text is repaired, a BLOB in valid UTF-8 is text.
    b.member({{"ZMEMBERJID", cell("c@s.whatsapp.net")}, {"ZCONTACTNAME", cell("Ren\xe9")}});
    // Identifier and name are both BLOBs here. Each is valid UTF-8, so the row acts like one with
    // text.
    b.member({{"ZMEMBERJID", SQLiteCell::blob("d@s.whatsapp.net")},
              {"ZCONTACTNAME", SQLiteCell::blob("D\xc3\xa9")}});
    // Self-chosen names: spaces are a name, an empty one is not, a later row replaces.
    b.pushName({{"ZJID", cell("a@s.whatsapp.net")}, {"ZPUSHNAME", cell("  ")}});
    // An empty name makes no entry, so this identifier does not appear in the map at all.
    b.pushName({{"ZJID", cell("e@s.whatsapp.net")}, {"ZPUSHNAME", cell("")}});
    b.pushName({{"ZJID", cell("f@s.whatsapp.net")}, {"ZPUSHNAME", cell("First")}});
    b.pushName({{"ZJID", cell("f@s.whatsapp.net")}, {"ZPUSHNAME", cell("Second")}});
    b.pushName({{"ZPUSHNAME", cell("No one")}});
    addOneChat(b);

    auto store = open();
    ASSERT_TRUE(store);
    auto names = store->nameTables();
    ASSERT_TRUE(names);
    // The single byte \xe9 is not valid UTF-8 and turns into the replacement character. The
    // identifier with the unreadable BLOB name has no entry here but does have one among the
    // members.
    EXPECT_EQ(names->contact,
              (std::unordered_map<std::string, std::string>{{"a@s.whatsapp.net", "Alice"},
                                                            {"c@s.whatsapp.net", "Ren\uFFFD"},
                                                            {"d@s.whatsapp.net", "D\u00e9"}}));
    EXPECT_EQ(names->push, (std::unordered_map<std::string, std::string>{
                               {"a@s.whatsapp.net", "  "}, {"f@s.whatsapp.net", "Second"}}));
    // Maps the key of a member row to the member's identifier. Key 5 is absent because it belongs
    // to the row without an identifier, and the three rows for the same person each keep their own
    // entry.
    EXPECT_EQ(names->members,
              (std::unordered_map<std::int64_t, std::string>{{1, "a@s.whatsapp.net"},
                                                             {2, "a@s.whatsapp.net"},
                                                             {3, "a@s.whatsapp.net"},
                                                             {4, "b@s.whatsapp.net"},
                                                             {6, "c@s.whatsapp.net"},
                                                             {7, "d@s.whatsapp.net"}}));
    // The address book name goes before the self-chosen one, which for this identifier is two
    // spaces.
    EXPECT_EQ(WhatsAppChatStore::lookupName("a@s.whatsapp.net", names->contact, names->push),
              "Alice");
    EXPECT_EQ(WhatsAppChatStore::lookupName("f@s.whatsapp.net", names->contact, names->push),
              "Second");
    // Identifiers are matched exactly, so a capital letter finds nothing.
    EXPECT_EQ(WhatsAppChatStore::lookupName("A@s.whatsapp.net", names->contact, names->push),
              std::nullopt);
}

// A column the database lacks is selected as NULL under its usual name, so the code that reads the
// rows finds the same columns in each schema variant.
TEST_F(WhatsAppChatStoreListTest, SelectListsNameEveryWantedColumn) {
    // Leaves out ZTEXT and writes the names in lower case, so the lookup of columns has to ignore
    // case while the result keeps the names as asked for.
    auto& b = build({{}, {{"ZWAMESSAGE", "ZTEXT"}}, true});
    addOneChat(b);
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->selectList("m", "ZWAMESSAGE", {"Z_PK", "ZTEXT", "ZMESSAGEDATE"}),
              std::string("m.Z_PK AS Z_PK, NULL AS ZTEXT, m.ZMESSAGEDATE AS ZMESSAGEDATE"));
    // An unknown table is treated like one without columns and gives NULL instead of an error.
    EXPECT_EQ(store->selectList("x", "ZNOSUCHTABLE", {"Z_PK"}), std::string("NULL AS Z_PK"));
}

TEST_F(WhatsAppChatStoreListTest, CachesAnswerAfterCloseWhileStatementsFail) {
    auto& b = build();
    addOneChat(b);
    auto store = open();
    ASSERT_TRUE(store);
    // This call fills the caches. Without it, the same call after closing would have nothing to
    // answer from.
    auto first = store->conversations();
    ASSERT_TRUE(first);
    store->close();
    // The chat list and the names are kept, so a one-to-one list needs no statement.
    EXPECT_EQ(store->conversations(), first);
    // The messages of a chat are not among what this listing keeps, so reading them needs the
    // closed database and fails with a database error.
    auto contents = store->chatContents("1", std::nullopt, std::nullopt);
    ASSERT_FALSE(contents);
    EXPECT_EQ(contents.error().kind, Kind::database);
    // Closing a second time must be harmless.
    store->close();
}

// Passes a token that was stopped beforehand to opening and to each kind of read, then repeats the
// reads without it. An empty or partial result kept from a cancelled call would show in the second
// round.
TEST_F(WhatsAppChatStoreListTest, CancellationIsItsOwnCaseAndLeavesNothingCached) {
    auto& b = build();
    addOneChat(b);
    b.member({{"ZMEMBERJID", cell("15550002222@s.whatsapp.net")}, {"ZCONTACTNAME", cell("Ann B")}});

    std::stop_source cancelled;
    // Stopping before the first call makes the outcome certain. No read has to be caught midway.
    cancelled.request_stop();
    auto refused = tryOpen(backupInfo(), {}, cancelled.get_token());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), WhatsAppChatStoreError::cancelled());

    auto store = open();
    ASSERT_TRUE(store);
    // The same store is used for the cancelled and the later calls, since a new one would start
    // with empty caches and prove nothing.
    EXPECT_EQ(store->nameTables(cancelled.get_token()).error().kind, Kind::cancelled);
    EXPECT_EQ(store->sessions(cancelled.get_token()).error().kind, Kind::cancelled);
    EXPECT_EQ(store->conversations(cancelled.get_token()).error().kind, Kind::cancelled);
    EXPECT_EQ(
        store->chatContents("1", std::nullopt, std::nullopt, cancelled.get_token()).error().kind,
        Kind::cancelled);

    // Nothing half-read was kept: the next call reads everything.
    auto names = store->nameTables();
    ASSERT_TRUE(names);
    // The single entry is the member row's "Ann B". If the cancelled call had left an empty table
    // behind, the size would be 0.
    EXPECT_EQ(names->contact.size(), 1u);
    auto listed = store->conversations();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    // The chat's own name goes before the address book name "Ann B".
    EXPECT_EQ(listed->front().title, "Ann");
}

// Eight threads share one store, and each lists the conversations and reads all messages five
// times. Nothing is read beforehand, so the threads also compete to fill the caches.
TEST_F(WhatsAppChatStoreListTest, ReadsFromSeveralThreadsAgree) {
    auto& b = build();
    b.chat({{"ZCONTACTJID", cell("120363001@g.us")}, {"ZSESSIONTYPE", cell(1)}});
    for (int i = 0; i < 3; ++i)
        b.member({{"ZCHATSESSION", cell(1)},
                  {"ZMEMBERJID", cell(("1555000000" + std::to_string(i) + "@c.us").c_str())}});
    for (int i = 0; i < 200; ++i)
        b.message({{"ZCHATSESSION", cell(1)},
                   {"ZMESSAGEDATE", cell(baseSeconds + i)},
                   {"ZTEXT", cell(("message " + std::to_string(i)).c_str())}});
    auto store = open();
    ASSERT_TRUE(store);

    // One element per thread. Each thread writes to its own index and the vectors are not resized
    // meanwhile, so no lock is needed.
    std::vector<std::size_t> participants(8);
    std::vector<std::size_t> messages(8);
    {
        // The threads are joined when this vector is destroyed at the end of the scope. The
        // results must not be read before that.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < 8; ++t) {
            // The index is captured by value because the loop variable changes while the threads
            // run. The rest is captured by reference and outlives the threads.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 5; ++round) {
                    auto listed = store->conversations();
                    auto contents = store->chatContents("1", std::nullopt, std::nullopt);
                    // A failed read or a wrong number of chats is recorded as 0, which the checks
                    // after the threads then reject.
                    participants[t] =
                        listed && listed->size() == 1 ? listed->front().participants.size() : 0;
                    messages[t] = contents ? contents->messages.size() : 0;
                }
            });
        }
    }
    // Three members and the phone's own side make 4. The messages name no recipient, so the owner
    // is unknown here but still counted.
    EXPECT_THAT(participants, ::testing::Each(4u));
    EXPECT_THAT(messages, ::testing::Each(200u));
}

} // namespace
} // namespace vellumark
