#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <linux/capability.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/messages/messages_database.h"
#include "core/storage/temporary_storage.h"

#include "tests/core/storage/storage_test_environment.h"
#include "tests/support/chat_db_builder.h"
#include "tests/support/typedstream_builder.h"

namespace vellumark {
namespace {

using testing::ChatCell;
using testing::ChatDBBuilder;
using testing::ChatDBSchema;
using testing::ChatRow;
namespace ts = testing::typedstream;

// 2023-11-14 22:13:20 UTC in seconds after 2001.
constexpr std::int64_t someSeconds = 721692800;

class MessagesDatabaseTest : public testing::PrivateStorageTest {
protected:
    std::filesystem::path dbPath() const { return scratch / "chat.db"; }

    std::shared_ptr<MessagesDatabase> open() {
        auto database = MessagesDatabase::initCopying(dbPath());
        EXPECT_TRUE(database.has_value()) << description(database.error());
        return database ? *database : nullptr;
    }

    // The number of work folders left in this process's session folder (the session's own
    // entries are hidden).
    std::size_t sessionEntries() {
        auto session = TemporaryStorage::sessionDirectory();
        if (!session)
            return 0;
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(*session)) {
            if (!entry.path().filename().string().starts_with("."))
                ++count;
        }
        return count;
    }
};

TEST_F(MessagesDatabaseTest, SchemaCheckNamesWhatIsMissingAndLeavesNothingOpen) {
    struct Case {
        std::string name;
        std::set<std::string> omitted;
        std::optional<std::string> detail;
    };
    std::vector<Case> cases = {
        // Some other program's database: its own tables are there, ours are not.
        {"all three missing", {"message", "chat", "chat_message_join"},
         "the table(s) message, chat, chat_message_join are missing"},
        {"join missing", {"chat_message_join"}, "the table(s) chat_message_join are missing"},
        {"message and chat missing", {"message", "chat"}, "the table(s) message, chat are missing"},
        {"optional tables missing", {"handle", "attachment", "chat_handle_join"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dbPath());
        ChatDBBuilder(dbPath(), ChatDBSchema{c.omitted}).finish();
        auto database = MessagesDatabase::initCopying(dbPath());
        if (!c.detail) {
            ASSERT_TRUE(database.has_value()) << description(database.error());
            (*database)->reader()->close();
            continue;
        }
        ASSERT_FALSE(database.has_value());
        EXPECT_EQ(database.error().kind, MessagesOpenError::Kind::notAMessagesDatabase);
        EXPECT_EQ(description(database.error()), "Not a readable Messages database: " + *c.detail);
        EXPECT_EQ(sessionEntries(), 0u);
    }

    // A file without any table, whether SQLite made it or it has no byte at all.
    std::filesystem::path emptyDatabase = scratch / "empty.db";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(emptyDatabase.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    for (const std::filesystem::path& empty : {emptyDatabase, scratch.write("zero.db", "")}) {
        SCOPED_TRACE(empty.filename().string());
        auto database = MessagesDatabase::initCopying(empty);
        ASSERT_FALSE(database.has_value());
        EXPECT_EQ(description(database.error()),
                  "Not a readable Messages database: the database is empty");
        EXPECT_EQ(sessionEntries(), 0u);
    }

    std::filesystem::path notADatabase = scratch.write("notes.db", std::string(4096, 'x'));
    auto refused = MessagesDatabase::initCopying(notADatabase);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, MessagesOpenError::Kind::database);
    EXPECT_EQ(sessionEntries(), 0u);

    auto missing = MessagesDatabase::initCopying(scratch / "absent.db");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().database.kind, SQLiteReaderError::Kind::fileNotFound);
}

// Runs `probe` in a child process that permission bits bind even when the tests run as the
// superuser (its file-access override capabilities are dropped); returns the probe's result.
int withoutAccessOverride(const std::function<int()>& probe) {
    pid_t child = fork();
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) == 0) {
            for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
                data[0].effective &= ~(1u << capability);
            syscall(SYS_capset, &header, data);
        }
        _exit(probe());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MessagesDatabaseTest, TheLayersOwnSettingsLeaveTheConnectionQueryOnly) {
    {
        ChatDBBuilder builder(dbPath());
        builder.message({{"text", "kept"}}, builder.chat({{"guid", "C"}}));
        builder.finish();
    }
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "copy");
        std::shared_ptr<MessagesDatabase> database;
        if (inPlace) {
            auto copy = open();
            ASSERT_TRUE(copy);
            auto opened = MessagesDatabase::initInPlace(copy->reader()->copyURL());
            ASSERT_TRUE(opened.has_value()) << description(opened.error());
            database = *opened;
        } else {
            database = open();
        }
        ASSERT_TRUE(database);
        std::optional<std::int64_t> queryOnly;
        auto asked =
            database->reader()->forEachRow("PRAGMA query_only", {}, [&](const SQLiteRow& row) {
                queryOnly = row.int64("query_only");
            });
        ASSERT_TRUE(asked.has_value()) << description(asked.error());
        EXPECT_EQ(queryOnly, 1);
        for (const char* write : {"DELETE FROM message", "CREATE TABLE t (x)",
                                  "CREATE TEMP TABLE t (x)", "UPDATE message SET text = 'x'"}) {
            SCOPED_TRACE(write);
            EXPECT_FALSE(
                database->reader()->forEachRow(write, {}, [](const SQLiteRow&) {}).has_value());
        }
        EXPECT_EQ(database->messageCount().value(), 1);
    }
}

TEST_F(MessagesDatabaseTest, RefusedFileMeansAccessMustBeGranted) {
    // A refusal reads as one, whether the file or a folder on its way refused us.
    const std::string refusal = "Could not copy database: chat.db: permission denied";
    auto openedKind = [refusal](std::filesystem::path path) {
        return [path, refusal] {
            auto database = MessagesDatabase::initCopying(path);
            if (database)
                return 100;
            if (database.error().kind == MessagesOpenError::Kind::accessDenied &&
                description(database.error()) != refusal)
                return 99;
            return static_cast<int>(database.error().kind);
        };
    };
    const int accessDenied = static_cast<int>(MessagesOpenError::Kind::accessDenied);

    ChatDBBuilder(dbPath()).finish();
    chmod(dbPath().c_str(), 0);
    EXPECT_EQ(withoutAccessOverride(openedKind(dbPath())), accessDenied);
    chmod(dbPath().c_str(), 0600);
    EXPECT_EQ(withoutAccessOverride(openedKind(dbPath())), 100);

    std::filesystem::path folder = scratch / "locked";
    std::filesystem::create_directory(folder);
    ChatDBBuilder(folder / "chat.db").finish();
    chmod(folder.c_str(), 0);
    EXPECT_EQ(withoutAccessOverride(openedKind(folder / "chat.db")), accessDenied);
    chmod(folder.c_str(), 0700);
}

TEST_F(MessagesDatabaseTest, ViewsInPlaceOfTablesAreNamedInFixedOrder) {
    struct Case {
        std::string name;
        std::set<std::string> views;
        std::optional<std::string> listed;
    };
    std::vector<Case> cases = {
        {"no views", {}, std::nullopt},
        {"handle", {"handle"}, "handle"},
        {"two tables",
         {"message_attachment_join", "chat_handle_join"},
         "chat_handle_join, message_attachment_join"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dbPath());
        ChatDBSchema schema;
        schema.viewsInPlaceOf = c.views;
        {
            ChatDBBuilder builder(dbPath(), schema);
            std::int64_t chat = builder.chat({{"guid", "C"}});
            std::int64_t handle = builder.handle("+15550001");
            builder.member(chat, handle);
            builder.message(
                {{"guid", "M"}, {"text", "hi"}, {"date", someSeconds}, {"handle_id", handle}},
                chat);
            builder.finish();
        }
        auto database = open();
        ASSERT_TRUE(database);
        auto warning = database->viewWarning().value();
        if (!c.listed) {
            EXPECT_EQ(warning, std::nullopt);
        } else {
            EXPECT_EQ(warning, "the database has a view in place of the table(s) " + *c.listed +
                                   ", which Vellumark does not read; senders, members or "
                                   "attachments may be missing and conversations may be split");
        }
        // A view reads like a missing table.
        auto messages = database->messages(1);
        ASSERT_TRUE(messages.has_value());
        ASSERT_EQ(messages->size(), 1u);
        EXPECT_EQ(messages->front().handle.has_value(), !c.views.contains("handle"));
        auto chats = database->chats();
        ASSERT_TRUE(chats.has_value());
        bool membersReadable = !c.views.contains("handle") && !c.views.contains("chat_handle_join");
        EXPECT_EQ(chats->front().handles.size(), membersReadable ? 1u : 0u);
    }
}

TEST_F(MessagesDatabaseTest, OwnerHandleComesFromSentMessages) {
    struct Case {
        std::string name;
        std::set<std::pair<std::string, std::string>> omittedColumns;
        std::vector<ChatRow> messages;
        std::optional<std::string> expected;
    };
    auto sent = [](ChatCell caller, ChatCell account, int fromMe = 1) {
        return ChatRow{
            {"destination_caller_id", caller}, {"account", account}, {"is_from_me", fromMe}};
    };
    auto repeated = [](ChatRow row, int times) {
        return std::vector<ChatRow>(times, row);
    };
    auto join = [](std::vector<std::vector<ChatRow>> parts) {
        std::vector<ChatRow> all;
        for (auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    std::vector<Case> cases = {
        {"no columns",
         {{"message", "destination_caller_id"}, {"message", "account"}},
         {sent(nullptr, nullptr)},
         std::nullopt},
        {"unusable callers fall back to the account",
         {},
         {sent("", "e:owner@example.com"), sent("e:", "e:owner@example.com"),
          sent("0", "e:owner@example.com")},
         "owner@example.com"},
        {"a phone number beats a more used address",
         {},
         join({repeated(sent("+15550100", nullptr), 3),
               repeated(sent("me@example.com", nullptr), 10)}),
         "+15550100"},
        {"equal counts: the smaller text",
         {},
         join({repeated(sent("zed@example.com", nullptr), 2),
               repeated(sent("amy@example.com", nullptr), 2)}),
         "amy@example.com"},
        {"received messages do not count",
         {},
         join({repeated(sent("b@example.com", nullptr, 0), 5), {sent("a@example.com", nullptr)}}),
         "a@example.com"},
        {"without is_from_me every message counts",
         {{"message", "is_from_me"}},
         join({repeated(sent("b@example.com", nullptr, 0), 5), {sent("a@example.com", nullptr)}}),
         "b@example.com"},
        {"an address written composed and decomposed is one handle, named as first met",
         {},
         join({repeated(sent("jos\u00e9@example.com", nullptr), 2),
               repeated(sent("jose\u0301@example.com", nullptr), 2),
               repeated(sent("amy@example.com", nullptr), 3)}),
         "jose\u0301@example.com"},
        {"raw values that normalize alike add up",
         {},
         join({repeated(sent("e:x@example.com", nullptr), 2),
               repeated(sent(" x@example.com ", nullptr), 2),
               repeated(sent("y@example.com", nullptr), 3)}),
         "x@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dbPath());
        ChatDBSchema schema;
        schema.omittedColumns = c.omittedColumns;
        {
            ChatDBBuilder builder(dbPath(), schema);
            for (const ChatRow& row : c.messages)
                builder.message(row);
            builder.finish();
        }
        auto database = open();
        ASSERT_TRUE(database);
        EXPECT_EQ(database->ownerHandle().value(), c.expected);
        EXPECT_EQ(database->messageCount().value(), static_cast<std::int64_t>(c.messages.size()));
    }
}

TEST(MessagesDatabaseValues, NormalizeOwnerHandle) {
    struct Case {
        std::optional<std::string> input;
        std::optional<std::string> expected;
    };
    std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {"  e:someone@example.com \n", "someone@example.com"},
        {"P:+447700900123", "+447700900123"},
        {"E:", std::nullopt},
        {"e:   ", std::nullopt},
        {"0", std::nullopt},
        {"p:", "p:"},
        {"\u00A0+15550100\u2003", "+15550100"},
        {"", std::nullopt},
        {"Mixed@Example.com", "Mixed@Example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.value_or("<none>"));
        EXPECT_EQ(MessagesDatabase::normalizeOwnerHandle(c.input), c.expected);
    }
}

TEST(MessagesDatabaseValues, GroupTest) {
    struct Case {
        std::string name;
        std::optional<std::int64_t> style;
        std::optional<std::string> displayName;
        std::vector<std::string> handles;
        bool expected;
    };
    std::vector<Case> cases = {
        {"style 43, one handle", 43, std::nullopt, {"a"}, true},
        {"style 45 with a name", 45, "Family", {"a", "b"}, false},
        {"no style, two handles", std::nullopt, std::nullopt, {"a", "b"}, true},
        {"no style, one handle", std::nullopt, std::nullopt, {"a"}, false},
        {"no style, a name", std::nullopt, "Team", {}, true},
        {"no style, empty name", std::nullopt, "", {"a"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessagesDatabase::ChatRecord record;
        record.style = c.style;
        record.displayName = c.displayName;
        record.handles = c.handles;
        EXPECT_EQ(record.isGroup(), c.expected);
    }
}

TEST(MessagesDatabaseValues, ReactionTargetAndPart) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> target;
        std::int64_t part;
    };
    std::vector<Case> cases = {
        {"bp:ABC", "ABC", 0},
        {"p:2/ABC", "ABC", 2},
        {"p:ABC", "p:ABC", 0},
        {"p:/ABC", "ABC", 0},
        {"p:10001/ABC", "ABC", 0},
        {"p:10000/ABC", "ABC", 10000},
        {"p:-1/ABC", "ABC", 0},
        {"p:+3/ABC", "ABC", 3},
        {"p:x/ABC", "ABC", 0},
        {"P:2/ABC", "P:2/ABC", 0},
        {"ABC", "ABC", 0},
        {std::nullopt, std::nullopt, 0},
        {"p:99999999999999999999/A", "A", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<none>"));
        EXPECT_EQ(MessagesDatabase::reactionTargetGUID(c.stored), c.target);
        EXPECT_EQ(MessagesDatabase::reactionPartIndex(c.stored), c.part);
        MessagesDatabase::MessageRecord record;
        record.associatedMessageGUID = c.stored;
        EXPECT_EQ(record.reactionTargetGUID(), c.target);
        EXPECT_EQ(record.reactionPartIndex(), c.part);
    }
}

TEST(MessagesDatabaseValues, UnsentAndEdited) {
    struct Case {
        std::string name;
        bool retracted;
        bool edited;
        std::string text;
        bool body;
        bool attachment;
        bool unsent;
        bool isEdited;
    };
    std::vector<Case> cases = {
        {"retracted with text", true, false, "still here", false, false, true, false},
        {"edit that left nothing", false, true, "", false, false, true, false},
        {"edit that left an attachment", false, true, "", false, true, false, true},
        {"edit that left a body", false, true, "", true, false, false, true},
        {"edited text", false, true, "new", false, false, false, true},
        {"plain", false, false, "", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessagesDatabase::MessageRecord record;
        if (c.retracted)
            record.dateRetracted = Date(10);
        if (c.edited)
            record.dateEdited = Date(5);
        record.text = c.text;
        record.hasAttributedBody = c.body;
        if (c.attachment)
            record.attachments.emplace_back();
        EXPECT_EQ(record.isUnsent(), c.unsent);
        EXPECT_EQ(record.isEdited(), c.isEdited);
    }
}

// Chats, members, former members and summaries.

TEST_F(MessagesDatabaseTest, ChatsWithMembersAndFormerMembers) {
    {
        ChatDBBuilder builder(dbPath());
        std::int64_t plain = builder.chat({{"guid", nullptr}, {"chat_identifier", "+15550001"}});
        [[maybe_unused]] std::int64_t empty = builder.chat({{"guid", ""}, {"style", 45}});
        std::int64_t blobGUID = builder.chat({{"guid", ChatCell::Blob{'g', 'u', 'i', 'd'}},
                                              {"display_name", "Team"},
                                              {"group_id", ""},
                                              {"last_addressed_handle", "e:"},
                                              {"account_login", "E:me@example.com"}});
        std::int64_t group = builder.chat(
            {{"guid", "G"}, {"group_id", "GID"}, {"last_addressed_handle", "+15559999"}});
        std::int64_t alice = builder.handle("+1 555 0001");
        std::int64_t aliceCompact = builder.handle("+15550001");
        std::int64_t bob = builder.handle("bob@example.com");
        std::int64_t carol = builder.handle("carol@example.com");
        std::int64_t dave = builder.handle("dave@example.com");
        std::int64_t erin = builder.handle("erin@example.com");
        builder.member(plain, alice);
        builder.member(group, alice);
        builder.member(group, bob);
        builder.member(group, bob);
        // Carol sent messages and was removed later; Dave was only named by a member change;
        // Erin's only message was one the account sent to her handle; Alice's other form wrote.
        builder.message({{"handle_id", dave}, {"other_handle", dave}, {"item_type", 1}}, group);
        builder.message({{"handle_id", carol}, {"is_from_me", 0}, {"text", "hi"}}, group);
        builder.message({{"handle_id", carol}, {"other_handle", carol}, {"item_type", 3}}, group);
        builder.message({{"handle_id", erin}, {"is_from_me", 1}, {"text", "to erin"}}, group);
        builder.message({{"handle_id", aliceCompact}, {"is_from_me", 0}, {"text", "a"}}, group);
        builder.message({{"handle_id", carol}, {"is_from_me", 0}, {"text", "x"}}, plain);
        builder.member(blobGUID, alice);
        // One address written composed and decomposed: one member.
        builder.member(blobGUID, builder.handle("jos\u00e9@example.com"));
        builder.member(blobGUID, builder.handle("jose\u0301@example.com"));
        builder.finish();
    }
    auto database = open();
    ASSERT_TRUE(database);
    auto chats = database->chats();
    ASSERT_TRUE(chats.has_value()) << description(chats.error());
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
    constexpr std::int64_t firstRowID = 1'000'000'000'000'000'000;
    {
        ChatDBBuilder builder(dbPath());
        builder.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(groups - 1) +
                     ") INSERT INTO chat (ROWID, guid, style) SELECT " +
                     std::to_string(firstRowID) + " + i, 'g' || i, 43 FROM n");
        std::int64_t carol = builder.handle("carol@example.com");
        builder.message({{"handle_id", carol}, {"is_from_me", 0}, {"text", "hi"}},
                        firstRowID + groups - 1);
        builder.finish();
    }
    auto database = open();
    ASSERT_TRUE(database);
    auto chats = database->chats();
    ASSERT_TRUE(chats.has_value()) << description(chats.error());
    ASSERT_EQ(chats->size(), static_cast<std::size_t>(groups));
    EXPECT_EQ(chats->back().formerMembers, std::vector<std::string>{"carol@example.com"});
    EXPECT_TRUE(chats->front().formerMembers.empty());
}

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
        builder.message({{"date", someSeconds + 100}, {"associated_message_type", 2000}}, mixed);
        builder.message({{"date", someSeconds + 200}, {"item_type", 1}}, mixed);
        builder.message({{"date", 1}, {"associated_message_type", 3001}}, reactionsOnly);
        builder.message({{"date", 2}, {"item_type", 2}}, reactionsOnly);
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
    EXPECT_DOUBLE_EQ(mixed.first->secondsSinceReferenceDate(), 690'000'000.0);
    EXPECT_DOUBLE_EQ(mixed.last->secondsSinceReferenceDate(), static_cast<double>(someSeconds));

    EXPECT_FALSE(summaries->contains(2));

    const auto& odd = summaries->at(3);
    EXPECT_EQ(odd.count, 4);
    EXPECT_EQ(odd.first, Date(0));
    EXPECT_EQ(odd.last, Date(700'000'000.0));
}

TEST_F(MessagesDatabaseTest, SummaryFilterFollowsTheColumns) {
    ChatDBSchema none;
    none.omittedColumns = {{"message", "associated_message_type"}, {"message", "item_type"}};
    struct Case {
        std::string name;
        SQLiteReader::ColumnSet columns;
        std::string filter;
    };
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
    EXPECT_EQ(summaries->at(1).count, 2);
}

// Messages and attachments of a chat.

plist_t versionEntry(plist_t text, std::optional<plist_t> date) {
    plist_t entry = plist_new_dict();
    if (text != nullptr)
        plist_dict_set_item(entry, "t", text);
    if (date)
        plist_dict_set_item(entry, "d", *date);
    return entry;
}

plist_t stringNode(const char* text) {
    return plist_new_string(text);
}

plist_t dataNode(const testing::Bytes& bytes) {
    return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// {"ec": {key: [entries...]}} as a binary (or XML) property list.
testing::Bytes summaryInfo(std::vector<std::pair<std::string, std::vector<plist_t>>> parts,
                           bool xml = false) {
    plist_t root = plist_new_dict();
    plist_t ec = plist_new_dict();
    for (auto& [key, entries] : parts) {
        plist_t list = plist_new_array();
        for (plist_t entry : entries)
            plist_array_append_item(list, entry);
        plist_dict_set_item(ec, key.c_str(), list);
    }
    plist_dict_set_item(root, "ec", ec);
    plist_dict_set_item(root, "other", plist_new_uint(1));
    char* out = nullptr;
    std::uint32_t length = 0;
    if (xml)
        plist_to_xml(root, &out, &length);
    else
        plist_to_bin(root, &out, &length);
    testing::Bytes bytes(out, out + length);
    if (xml)
        plist_to_xml_free(out);
    else
        plist_to_bin_free(out);
    plist_free(root);
    return bytes;
}

TEST(MessagesDatabaseEditHistory, VersionsInPartOrderWithoutTheCurrentText) {
    auto entry = [](const char* text, double date) {
        return versionEntry(stringNode(text), plist_new_real(date));
    };
    struct Case {
        std::string name;
        testing::Bytes blob;
        std::string current;
        std::vector<MessageVersion> expected;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"parts in numeric order, non-numbers last",
         summaryInfo({{"x", {entry("x1", 30)}},
                      {"10", {entry("ten-a", 20), entry("ten-b", 21)}},
                      {"2", {entry("two-a", 10), entry("now", 11)}}}),
         "now",
         {{Date(10), "two-a"}, {Date(20), "ten-a"}, {Date(21), "ten-b"}, {Date(30), "x1"}}});
    cases.push_back({"a single version equal to the text gives none",
                     summaryInfo({{"0", {entry("same", 5)}}}),
                     "same",
                     {}});
    cases.push_back(
        {"entry dates",
         summaryInfo(
             {{"0",
               {versionEntry(stringNode("zero"), plist_new_real(0)),
                versionEntry(stringNode("nanos"), plist_new_uint(700'000'000'000'000'000ULL)),
                versionEntry(stringNode("far"), plist_new_real(4e9)),
                versionEntry(stringNode("date"), plist_new_date(100, 0)),
                versionEntry(plist_new_bool(1), plist_new_real(1)),
                versionEntry(nullptr, plist_new_real(1)),
                versionEntry(dataNode(ts::attributedString("\uFFFC body")), std::nullopt),
                versionEntry(dataNode({1, 2, 3}), plist_new_real(3))}}}),
         "current",
         {{std::nullopt, "zero"},
          {Date(700'000'000.0), "nanos"},
          {std::nullopt, "far"},
          {Date(100), "date"},
          {std::nullopt, "body"}}});
    cases.push_back(
        {"XML form", summaryInfo({{"0", {entry("old", 7)}}}, true), "new", {{Date(7), "old"}}});
    cases.push_back({"not a property list", {'n', 'o', 'p', 'e'}, "", {}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessagesDatabase::editHistoryFromSummaryInfo(c.blob, c.current), c.expected);
    }

    // A root that is not a dictionary, and "ec" that is not one.
    plist_t array = plist_new_array();
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(array, &out, &length);
    testing::Bytes arrayBlob(out, out + length);
    plist_to_bin_free(out);
    plist_free(array);
    EXPECT_TRUE(MessagesDatabase::editHistoryFromSummaryInfo(arrayBlob, "").empty());
}

// A binary property list of the given objects: a list of references makes an array, none makes
// the integer 1. References and offsets take four bytes.
testing::Bytes binaryPlist(const std::vector<std::optional<std::vector<std::uint32_t>>>& objects) {
    testing::Bytes bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    auto put = [&](std::uint64_t value, int width) {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(bytes.size());
        if (!object) {
            bytes.insert(bytes.end(), {0x10, 0x01});
            continue;
        }
        if (object->size() < 15) {
            bytes.push_back(static_cast<std::uint8_t>(0xA0 | object->size()));
        } else {
            bytes.insert(bytes.end(), {0xAF, 0x12});
            put(object->size(), 4);
        }
        for (std::uint32_t reference : *object)
            put(reference, 4);
    }
    std::uint64_t table = bytes.size();
    for (std::uint64_t offset : offsets)
        put(offset, 4);
    bytes.insert(bytes.end(), 6, 0);
    bytes.insert(bytes.end(), {4, 4});
    put(objects.size(), 8);
    put(0, 8);
    put(table, 8);
    return bytes;
}

TEST(MessagesDatabaseEditHistory, HostilePropertyListsAreRefusedBeforeParsing) {
    // The builder makes lists the parser reads.
    testing::Bytes small = binaryPlist({std::vector<std::uint32_t>{1, 1}, std::nullopt});
    plist_t parsed = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(small.data()),
                      static_cast<std::uint32_t>(small.size()), &parsed);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(plist_array_get_size(parsed), 2u);
    plist_free(parsed);

    auto chain = [](std::uint32_t depth) {
        std::vector<std::optional<std::vector<std::uint32_t>>> objects;
        for (std::uint32_t i = 0; i + 1 < depth; ++i)
            objects.push_back(std::vector<std::uint32_t>{i + 1});
        objects.push_back(std::nullopt);
        return binaryPlist(objects);
    };
    // Each level refers twice to the next: 40 levels stand for 2^40 nodes.
    std::vector<std::optional<std::vector<std::uint32_t>>> doubling;
    for (std::uint32_t i = 0; i < 40; ++i)
        doubling.push_back(std::vector<std::uint32_t>{i + 1, i + 1});
    doubling.push_back(std::nullopt);

    auto nestedXML = [](std::string_view open, std::string_view close, std::size_t depth) {
        std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ec</key>";
        for (std::size_t i = 0; i < depth; ++i)
            text += open;
        for (std::size_t i = 0; i < depth; ++i)
            text += close;
        text += "</dict></plist>";
        return testing::Bytes(text.begin(), text.end());
    };
    struct Case {
        std::string name;
        testing::Bytes blob;
    };
    std::vector<Case> cases = {
        {"deep binary chain", chain(100'000)},
        {"binary array holding itself", binaryPlist({std::vector<std::uint32_t>{0}})},
        {"binary references that expand", binaryPlist(doubling)},
        {"binary reference past the objects", binaryPlist({std::vector<std::uint32_t>{7}})},
        {"deep XML", nestedXML("<array>", "</array>", 20'000)},
        {"XML whose end tags hide in comments",
         nestedXML("<array><!-- </array> -->", "</array>", 20'000)},
        {"XML whose text looks like an empty tag",
         nestedXML("<array><string>/></string>", "</array>", 20'000)},
        {"XML whose tags claim to close themselves in quotes",
         nestedXML("<array x=\"/>\">", "</array>", 20'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(MessagesDatabase::editHistoryFromSummaryInfo(c.blob, "").empty());
    }
    // Nesting a real edit history never comes near the limit.
    EXPECT_TRUE(MessagesDatabase::editHistoryFromSummaryInfo(chain(20), "").empty());
}

TEST(MessagesDatabaseEditHistory, KeyOrder) {
    std::vector<std::string> keys{"x", "10", "2", "-1", "+2", "a", "99999999999999999999"};
    std::stable_sort(keys.begin(), keys.end(), MessagesDatabase::editKeyPrecedes);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"-1", "+2", "2", "10", "99999999999999999999", "a", "x"}));
}

TEST_F(MessagesDatabaseTest, MessageRowsAreDecodedOncePerRow) {
    std::int64_t hello = 0, undecodable = 0, textDate = 0, plain = 0, nullDate = 0, tie1 = 0,
                 tie2 = 0;
    {
        ChatDBBuilder builder(dbPath());
        std::int64_t chat = builder.chat({{"guid", "C"}});
        std::int64_t other = builder.chat({{"guid", "D"}});
        std::int64_t alice = builder.handle("alice@example.com");
        std::int64_t bob = builder.handle("bob@example.com");
        tie2 = builder.message({{"guid", "T2"}, {"text", "tie 2"}, {"date", 50}});
        tie1 = builder.message({{"guid", "T1"}, {"text", "tie 1"}, {"date", 50}});
        builder.join(chat, tie1);
        builder.join(chat, tie2);
        builder.join(chat, tie2);
        builder.join(other, tie2);
        hello = builder.message({{"guid", "H"},
                                 {"text", "\uFFFC"},
                                 {"attributedBody", ts::attributedString("\uFFFCHello")},
                                 {"date", 100},
                                 {"date_read", 0},
                                 {"date_delivered", 101},
                                 {"is_from_me", 0},
                                 {"service", "iMessage"},
                                 {"handle_id", alice},
                                 {"thread_originator_guid", "T1"},
                                 {"destination_caller_id", "e:"},
                                 {"account", "e:me@example.com"}},
                                chat);
        undecodable = builder.message(
            {{"guid", "U"}, {"attributedBody", ChatCell::Blob{1, 2, 3}}, {"date", 200}}, chat);
        textDate = builder.message({{"guid", "S"}, {"text", "text date"}, {"date", "soon"}}, chat);
        // A body beside a usable text is not needed, but still counts; one beside a text that
        // is not valid UTF-8 gives the text.
        builder.message({{"guid", "B1"},
                         {"text", "plain text"},
                         {"attributedBody", ts::attributedString("other")},
                         {"date", 250}},
                        chat);
        builder.message({{"guid", "B2"},
                         {"text", ChatCell::Blob{0xC3, 0x28}},
                         {"attributedBody", ts::attributedString("from the body")},
                         {"date", 251}},
                        chat);
        builder.message(
            {{"guid", "B3"}, {"text", "x"}, {"attributedBody", ChatCell::Blob{}}, {"date", 252}},
            chat);
        nullDate = builder.message({{"guid", "N"}, {"text", "no date"}}, chat);
        plain = builder.message({{"guid", "G"},
                                 {"text", "renamed"},
                                 {"date", 300},
                                 {"item_type", 2},
                                 {"group_title", "New name"},
                                 {"other_handle", bob},
                                 {"handle_id", 999}},
                                chat);
        std::int64_t photo =
            builder.attachment({{"guid", "A1"},
                                {"filename", "~/Library/Messages/Attachments/p.jpg"},
                                {"mime_type", "image/jpeg"},
                                {"total_bytes", 42},
                                {"transfer_name", "p.jpg"}});
        std::int64_t note = builder.attachment({{"guid", nullptr}});
        builder.attach(hello, note);
        builder.attach(hello, photo);
        builder.attach(hello, photo);
        builder.finish();
    }
    auto database = open();
    ASSERT_TRUE(database);
    auto records = database->messages(1);
    ASSERT_TRUE(records.has_value()) << description(records.error());

    std::vector<std::int64_t> order;
    for (const auto& record : *records)
        order.push_back(record.rowID);
    // SQLite's order: NULL before numbers before text.
    ASSERT_EQ(order.size(), 10u);
    EXPECT_EQ(order,
              (std::vector<std::int64_t>{nullDate, tie2, tie1, hello, undecodable, textDate + 1,
                                         textDate + 2, textDate + 3, plain, textDate}));
    // Ties by ROWID: tie2 was inserted first.
    ASSERT_LT(tie2, tie1);

    auto find = [&](std::int64_t rowID) -> const MessagesDatabase::MessageRecord& {
        return *std::find_if(records->begin(), records->end(),
                             [&](const auto& r) { return r.rowID == rowID; });
    };
    const auto& h = find(hello);
    EXPECT_EQ(h.text, "Hello");
    EXPECT_TRUE(h.hasAttributedBody);
    EXPECT_FALSE(h.bodyUndecodable);
    EXPECT_EQ(h.date, Date(100));
    EXPECT_EQ(h.dateRead, std::nullopt);
    EXPECT_EQ(h.dateDelivered, Date(101));
    EXPECT_EQ(h.handle, "alice@example.com");
    EXPECT_EQ(h.service, "iMessage");
    EXPECT_EQ(h.threadOriginatorGUID, "T1");
    EXPECT_EQ(h.ownerHandle, "me@example.com");
    ASSERT_EQ(h.attachments.size(), 2u);
    EXPECT_EQ(h.attachments[0].guid, std::nullopt);
    EXPECT_EQ(h.attachments[1].guid, "A1");
    EXPECT_EQ(h.attachments[1].storedPath, "~/Library/Messages/Attachments/p.jpg");
    EXPECT_EQ(h.attachments[1].totalBytes, 42);
    EXPECT_EQ(h.attachments[1].transferName, "p.jpg");

    struct Body {
        std::string text;
        bool hasBody;
    };
    std::vector<Body> bodies{{"plain text", true}, {"from the body", true}, {"x", false}};
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(bodies[i].text);
        const auto& record = find(textDate + 1 + static_cast<std::int64_t>(i));
        EXPECT_EQ(record.text, bodies[i].text);
        EXPECT_EQ(record.hasAttributedBody, bodies[i].hasBody);
        EXPECT_FALSE(record.bodyUndecodable);
    }

    const auto& u = find(undecodable);
    EXPECT_EQ(u.text, "");
    EXPECT_TRUE(u.hasAttributedBody);
    EXPECT_TRUE(u.bodyUndecodable);
    EXPECT_FALSE(u.oversizedData);

    EXPECT_EQ(find(textDate).date, std::nullopt);
    EXPECT_EQ(find(nullDate).date, std::nullopt);

    const auto& g = find(plain);
    EXPECT_EQ(g.itemType, 2);
    EXPECT_EQ(g.groupTitle, "New name");
    EXPECT_EQ(g.otherHandle, "bob@example.com");
    EXPECT_EQ(g.handle, std::nullopt);
}

TEST_F(MessagesDatabaseTest, WithoutHandleTableMessagesComeWithoutHandles) {
    ChatDBSchema schema;
    schema.omittedTables = {"handle", "attachment"};
    schema.omittedColumns = {{"message", "attributedBody"},
                             {"message", "message_summary_info"},
                             {"message", "date_read"}};
    {
        ChatDBBuilder builder(dbPath(), schema);
        std::int64_t chat = builder.chat({{"guid", "C"}});
        builder.message({{"text", "hi"}, {"date", 5}, {"handle_id", 1}, {"other_handle", 1}}, chat);
        builder.finish();
    }
    auto database = open();
    ASSERT_TRUE(database);
    auto records = database->messages(1);
    ASSERT_TRUE(records.has_value()) << description(records.error());
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().text, "hi");
    EXPECT_EQ(records->front().handle, std::nullopt);
    EXPECT_EQ(records->front().otherHandle, std::nullopt);
    EXPECT_TRUE(records->front().attachments.empty());
    auto unknown = database->messages(42);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_TRUE(unknown->empty());
}

TEST_F(MessagesDatabaseTest, BlobsAboveTheLimitAreNeverFetched) {
    ChatDBBuilder(dbPath(), ChatDBSchema{{}, {}, {}, false}).finish();
    auto database = open();
    ASSERT_TRUE(database);
    SQLiteReader::ColumnSet columns{"attributedbody", "message_summary_info"};
    const std::string limitText = std::to_string(MessagesDatabase::maxBlobBytes);
    EXPECT_EQ(MessagesDatabase::guardedBlobColumn("attributedBody", {"guid"}),
              "NULL AS attributedBody, NULL AS attributedBody_size");
    EXPECT_EQ(MessagesDatabase::guardedBlobColumn("attributedBody", columns),
              "CASE WHEN length(m.attributedBody) <= " + limitText +
                  " THEN m.attributedBody END AS attributedBody, CASE WHEN "
                  "typeof(m.attributedBody) = 'blob' THEN length(m.attributedBody) END AS "
                  "attributedBody_size");

    // The guard's own select items over rows made in the statement, with the limit scaled down
    // to 4 bytes so that no 64 MiB value is needed; rows are decoded as the query decodes them,
    // with the sizes scaled back up.
    auto scaled = [&](std::string_view column) {
        std::string item = MessagesDatabase::guardedBlobColumn(column, columns);
        item.replace(item.find(limitText), limitText.size(), "4");
        std::string size = std::string(column) + "_size";
        item.replace(item.rfind(" AS " + size), std::string::npos,
                     " + " + std::to_string(MessagesDatabase::maxBlobBytes - 4) + " AS " + size);
        return item;
    };
    std::string sql = "WITH m AS (SELECT 1 AS ROWID, 'at limit' AS text, x'01020304' AS "
                      "attributedBody, NULL AS message_summary_info"
                      " UNION ALL SELECT 2, NULL, x'0102030405', NULL"
                      " UNION ALL SELECT 3, 'kept', x'0102030405', NULL"
                      " UNION ALL SELECT 4, 't', NULL, x'0102030405'"
                      " UNION ALL SELECT 5, 'x', 'abc', x'00')"
                      " SELECT m.ROWID AS rowid, m.text AS text, " +
                      scaled("attributedBody") + ", " + scaled("message_summary_info") + " FROM m";
    std::vector<MessagesDatabase::MessageRecord> records;
    std::unordered_set<std::int64_t> seen;
    auto ran = database->reader()->forEachRow(sql, {}, [&](const SQLiteRow& row) {
        auto size = row.int64("attributedBody_size");
        if (size) {
            EXPECT_EQ(row.isNull("attributedBody"), *size > MessagesDatabase::maxBlobBytes);
        }
        if (auto record = MessagesDatabase::decodeMessageRow(row, seen))
            records.push_back(std::move(*record));
    });
    ASSERT_TRUE(ran.has_value()) << description(ran.error());
    ASSERT_EQ(records.size(), 5u);
    struct Expected {
        std::string text;
        bool hasBody, undecodable, oversized;
    };
    std::vector<Expected> expected = {
        {"at limit", true, false, false}, {"", true, true, true},    {"kept", true, false, false},
        {"t", false, false, true},        {"x", true, false, false},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(records[i].text, expected[i].text);
        EXPECT_EQ(records[i].hasAttributedBody, expected[i].hasBody);
        EXPECT_EQ(records[i].bodyUndecodable, expected[i].undecodable);
        EXPECT_EQ(records[i].oversizedData, expected[i].oversized);
    }
}

TEST_F(MessagesDatabaseTest, EditHistoryIsReadFromTheRow) {
    {
        ChatDBBuilder builder(dbPath());
        std::int64_t chat = builder.chat({{"guid", "C"}});
        builder.message(
            {{"text", "second"},
             {"date", 1},
             {"date_edited", 2},
             {"message_summary_info",
              summaryInfo({{"0",
                            {versionEntry(stringNode("first"), plist_new_real(1)),
                             versionEntry(stringNode("second"), plist_new_real(2))}}})}},
            chat);
        builder.finish();
    }
    auto database = open();
    ASSERT_TRUE(database);
    auto records = database->messages(1);
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().previousVersions, (std::vector<MessageVersion>{{Date(1), "first"}}));
    EXPECT_TRUE(records->front().isEdited());
}

} // namespace
} // namespace vellumark
