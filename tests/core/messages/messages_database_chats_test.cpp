// The chats of a Messages database: members, former members and per-chat summaries.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/messages/messages_database.h"

#include "tests/core/messages/messages_database_fixture.h"
#include "tests/support/chat_db_builder.h"

namespace vellumark {
namespace {

using Fixtures::ChatCell;
using Fixtures::ChatDBBuilder;
using Fixtures::ChatDBSchema;
using Fixtures::ChatRow;
using Fixtures::MessagesDatabaseTest;
using Fixtures::someSeconds;

// Results are checked by position, so the test relies on chats() returning rows in the order they
// were created. The builder sits in an inner block and is finished and gone before open() copies
// the file.
TEST_F(MessagesDatabaseTest, ChatsWithMembersAndFormerMembers) {
    {
        ChatDBBuilder builder(dbPath());
        // With a NULL guid the chat still needs an identity, so chats() is expected to make one
        // from the row id: this is row 1 and comes back as "chat-1". The empty guid of the next
        // chat is treated the same way and gives "chat-2".
        std::int64_t plain = builder.chat({{"guid", nullptr}, {"chat_identifier", "+15550001"}});
        builder.chat({{"guid", ""}, {"style", 45}});
        std::int64_t blobGUID = builder.chat({{"guid", ChatCell::Blob{'g', 'u', 'i', 'd'}},
                                              {"display_name", "Team"},
                                              {"group_id", ""},
                                              {"last_addressed_handle", "e:"},
                                              {"account_login", "E:me@example.com"}});
        std::int64_t group = builder.chat(
            {{"guid", "G"}, {"group_id", "GID"}, {"last_addressed_handle", "+15559999"}});
        // Two handle rows for one number, differing only in spaces. Members are compared by a
        // normalised form but reported in the stored spelling, which is why "+1 555 0001" is
        // expected below.
        std::int64_t alice = builder.handle("+1 555 0001");
        std::int64_t aliceCompact = builder.handle("+15550001");
        std::int64_t bob = builder.handle("bob@example.com");
        std::int64_t carol = builder.handle("carol@example.com");
        std::int64_t dave = builder.handle("dave@example.com");
        std::int64_t erin = builder.handle("erin@example.com");
        builder.member(plain, alice);
        builder.member(group, alice);
        builder.member(group, bob);
        // A repeated membership row must not list Bob twice.
        builder.member(group, bob);
        // Carol sent messages and was removed later; Dave was only named by a member change;
        // Erin's only message was one the account sent to her handle; Alice's other form wrote.
        builder.message({{"handle_id", dave}, {"other_handle", dave}, {"item_type", 1}}, group);
        builder.message({{"handle_id", carol}, {"is_from_me", 0}, {"text", "hi"}}, group);
        // This second row names Carol again, so she has two reasons to be a former member and must
        // still appear once.
        builder.message({{"handle_id", carol}, {"other_handle", carol}, {"item_type", 3}}, group);
        builder.message({{"handle_id", erin}, {"is_from_me", 1}, {"text", "to erin"}}, group);
        // The sender's handle row has no membership of its own. Matching by row id would report
        // Alice as a former member of a group she is still in.
        builder.message({{"handle_id", aliceCompact}, {"is_from_me", 0}, {"text", "a"}}, group);
        // Carol writes in a chat that is not a group, where no former members are expected even
        // though she is not among its members.
        builder.message({{"handle_id", carol}, {"is_from_me", 0}, {"text", "x"}}, plain);
        builder.member(blobGUID, alice);
        // One address written composed and decomposed: one member.
        builder.member(blobGUID, builder.handle("jos\u00e9@example.com"));
        // The accent is one code point in the line above and a combining mark here, so the bytes
        // differ. The spelling that joined first is the one kept.
        builder.member(blobGUID, builder.handle("jose\u0301@example.com"));
        builder.finish();
    }
    auto database = open();
    ASSERT_TRUE(database);
    auto chats = database->chats();
    ASSERT_TRUE(chats.has_value()) << description(chats.error());
    // Later checks index up to 3, so a wrong size has to end the test here.
    ASSERT_EQ(chats->size(), 4u);

    const auto& plain = (*chats)[0];
    EXPECT_EQ(plain.guid, "chat-1");
    EXPECT_EQ(plain.chatIdentifier, "+15550001");
    EXPECT_EQ(plain.handles, std::vector<std::string>{"+1 555 0001"});
    EXPECT_FALSE(plain.isGroup());
    EXPECT_TRUE(plain.formerMembers.empty());

    EXPECT_EQ((*chats)[1].guid, "chat-2");
    EXPECT_EQ((*chats)[1].style, 45);

    const auto& named = (*chats)[2];
    EXPECT_EQ(named.guid, "guid");
    EXPECT_EQ(named.groupID, std::nullopt);
    EXPECT_EQ(named.ownerHandle, "me@example.com");
    EXPECT_EQ(named.handles, (std::vector<std::string>{"+1 555 0001", "jos\u00e9@example.com"}));
    EXPECT_TRUE(named.isGroup());

    const auto& group = (*chats)[3];
    EXPECT_EQ(group.groupID, "GID");
    // A last_addressed_handle that holds a real address is taken as the owner without looking at
    // the account.
    EXPECT_EQ(group.ownerHandle, "+15559999");
    EXPECT_EQ(group.handles, (std::vector<std::string>{"+1 555 0001", "bob@example.com"}));
    // In order of their first row; Alice's other form is a member, Erin only received.
    EXPECT_EQ(group.formerMembers,
              (std::vector<std::string>{"dave@example.com", "carol@example.com"}));
}

TEST_F(MessagesDatabaseTest, ManyGroupChatsStillGetTheirFormerMembers) {
    // Tens of thousands of groups with long row ids: naming every group in the statement would
    // pass the statement length the hardened connection allows, and the list would fail.
    constexpr std::int64_t groups = 60'000;
    // Each id has 19 digits, so 60,000 of them with separators would take about 1.2 million
    // characters. The highest id, this value plus 59,999, still fits a signed 64-bit integer.
    constexpr std::int64_t firstRowID = 1'000'000'000'000'000'000;
    {
        ChatDBBuilder builder(dbPath());
        // One recursive statement makes all the rows, with i running from 0 to 59,999, so the
        // guids run from "g0" to "g59999". No membership rows are added, so Carol's message alone
        // has to make her a former member.
        builder.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(groups - 1) +
                     ") INSERT INTO chat (ROWID, guid, style) SELECT " +
                     std::to_string(firstRowID) + " + i, 'g' || i, 43 FROM n");
        std::int64_t carol = builder.handle("carol@example.com");
        // The message goes to the highest row id, so a lookup that stopped partway through the
        // groups would miss it.
        builder.message({{"handle_id", carol}, {"is_from_me", 0}, {"text", "hi"}},
                        firstRowID + groups - 1);
        builder.finish();
    }
    auto database = open();
    ASSERT_TRUE(database);
    auto chats = database->chats();
    ASSERT_TRUE(chats.has_value()) << description(chats.error());
    ASSERT_EQ(chats->size(), static_cast<std::size_t>(groups));
    // back() is the chat with the message because the list follows row ids. The check on front()
    // shows that Carol is not spread to other groups.
    EXPECT_EQ(chats->back().formerMembers, std::vector<std::string>{"carol@example.com"});
    EXPECT_TRUE(chats->front().formerMembers.empty());
}

// The summaries are keyed by chat row id, so 1, 2 and 3 below are the chats in the order they are
// created here.
TEST_F(MessagesDatabaseTest, SummariesCountDisplayableRowsAndDateThemInOneUnit) {
    const std::int64_t nanos2023 = 700'000'000'000'000'000;
    {
        ChatDBBuilder builder(dbPath());
        std::int64_t mixed = builder.chat({{"guid", "mixed"}});
        std::int64_t reactionsOnly = builder.chat({{"guid", "reactions"}});
        std::int64_t odd = builder.chat({{"guid", "odd"}});
        // Seconds in 2023 and nanoseconds in 2022: compared raw, the nanosecond row would be
        // both the latest and (against no other) never the first.
        builder.message({{"date", someSeconds}, {"text", "s"}}, mixed);
        builder.message({{"date", std::int64_t{690'000'000'000'000'000}}, {"text", "ns"}}, mixed);
        // This reaction and the item row after it are later than the displayable rows. If either
        // were let through, the count would exceed 2 and the last date would move 100 or 200
        // seconds past someSeconds.
        builder.message({{"date", someSeconds + 100}, {"associated_message_type", 2000}}, mixed);
        builder.message({{"date", someSeconds + 200}, {"item_type", 1}}, mixed);
        // Both rows of this chat are filtered out, so it must have no entry at all rather than one
        // with a count of zero.
        builder.message({{"date", 1}, {"associated_message_type", 3001}}, reactionsOnly);
        builder.message({{"date", 2}, {"item_type", 2}}, reactionsOnly);
        // Four displayable rows of which two have a usable date. Zero is a real date here and
        // becomes the first; the text date and 9,000,000,000 count as messages but date nothing;
        // the nanosecond value divides down to 700,000,000 seconds and becomes the last.
        builder.message({{"date", 0}, {"text", "epoch"}}, odd);
        builder.message({{"date", "yesterday"}, {"text", "text date"}}, odd);
        builder.message({{"date", nanos2023}, {"text", "ns"}}, odd);
        builder.message({{"date", std::int64_t{9'000'000'000}}, {"text", "implausible"}}, odd);
        builder.finish();
    }
    auto database = open();
    ASSERT_TRUE(database);
    auto summaries = database->chatSummaries();
    ASSERT_TRUE(summaries.has_value()) << description(summaries.error());

    ASSERT_TRUE(summaries->contains(1));
    const auto& mixed = summaries->at(1);
    EXPECT_EQ(mixed.count, 2);
    ASSERT_TRUE(mixed.first && mixed.last);
    // 690,000,000,000,000,000 nanoseconds are 690,000,000 seconds, which is earlier than
    // someSeconds at 721,692,800, so the nanosecond row is the first.
    EXPECT_DOUBLE_EQ(mixed.first->secondsSinceReferenceDate(), 690'000'000.0);
    EXPECT_DOUBLE_EQ(mixed.last->secondsSinceReferenceDate(), static_cast<double>(someSeconds));

    EXPECT_FALSE(summaries->contains(2));

    const auto& odd = summaries->at(3);
    EXPECT_EQ(odd.count, 4);
    EXPECT_EQ(odd.first, Date(0));
    EXPECT_EQ(odd.last, Date(700'000'000.0));
}

// The filter may name only columns the table has, since SQLite rejects a statement that names an
// unknown one. The text of the filter is checked first, then a database lacking both columns.
TEST_F(MessagesDatabaseTest, SummaryFilterFollowsTheColumns) {
    ChatDBSchema none;
    none.omittedColumns = {{"message", "associated_message_type"}, {"message", "item_type"}};
    struct Case {
        std::string name;
        SQLiteReader::ColumnSet columns;
        std::string filter;
    };
    // With neither column the filter is "1", which is true for every row and can still stand
    // wherever a condition is expected. The IS NULL parts matter because a comparison with NULL is
    // not true in SQL and would drop ordinary rows.
    std::vector<Case> cases = {
        {"neither", {"date"}, "1"},
        {"both",
         {"associated_message_type", "item_type"},
         "(m.associated_message_type IS NULL OR m.associated_message_type NOT BETWEEN 2000 AND "
         "3999) AND (m.item_type IS NULL OR m.item_type = 0)"},
        {"item type", {"item_type"}, "(x.item_type IS NULL OR x.item_type = 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the table alias put before each column name; one case uses "x" to
        // show that it is not fixed to "m".
        EXPECT_EQ(MessagesDatabase::summaryRowFilter(c.columns, c.name == "item type" ? "x" : "m"),
                  c.filter);
    }
    {
        ChatDBBuilder builder(dbPath(), none);
        std::int64_t chat = builder.chat({{"guid", "c"}});
        builder.message({{"date", 5}, {"associated_message_type", 2000}}, chat);
        builder.message({{"date", 6}, {"item_type", 1}}, chat);
        builder.finish();
    }
    auto database = open();
    ASSERT_TRUE(database);
    auto summaries = database->chatSummaries();
    ASSERT_TRUE(summaries.has_value());
    // Nothing marks these rows as a reaction or an item once the columns are gone, so both are
    // counted.
    EXPECT_EQ(summaries->at(1).count, 2);
}

} // namespace
} // namespace vellumark
