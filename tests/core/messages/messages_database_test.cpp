// Opening a Messages database: the schema check, refusals, the connection's settings, the
// notes about views, the owner's handle and the values derived from records.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/messages/messages_database.h"
#include "core/storage/temporary_storage.h"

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

// The builder writes a schema without the listed tables and the copying open must react to it.
// message, chat and chat_message_join are required; handle, attachment and chat_handle_join are
// not, so a database lacking those three still opens. The refusal lists names as message, chat,
// chat_message_join, which is not the sorted order the std::set in the case would give.
TEST_F(MessagesDatabaseTest, SchemaCheckNamesWhatIsMissingAndLeavesNothingOpen) {
    struct Case {
        std::string name;
        std::set<std::string> omitted;
        // Holds the end of the refusal text; no value means that the opening has to succeed.
        std::optional<std::string> detail;
    };
    std::vector<Case> cases = {
        // Some other program's database: its own tables are there, ours are not.
        {"all three missing",
         {"message", "chat", "chat_message_join"},
         "the table(s) message, chat, chat_message_join are missing"},
        {"join missing", {"chat_message_join"}, "the table(s) chat_message_join are missing"},
        {"message and chat missing", {"message", "chat"}, "the table(s) message, chat are missing"},
        {"optional tables missing", {"handle", "attachment", "chat_handle_join"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so the file of the case before goes first. On the first round
        // there is nothing to remove, which std::filesystem::remove reports as false and not as an
        // error.
        std::filesystem::remove(dbPath());
        ChatDBBuilder(dbPath(), ChatDBSchema{c.omitted}).finish();
        auto database = MessagesDatabase::initCopying(dbPath());
        if (!c.detail) {
            // Later checks in this test expect sessionEntries() to be zero, so a database that did
            // open has its reader closed before the loop goes on.
            ASSERT_TRUE(database.has_value()) << description(database.error());
            (*database)->reader()->close();
            continue;
        }
        ASSERT_FALSE(database.has_value());
        // This kind says that SQLite could read the file but the expected tables are not in it. A
        // file SQLite itself rejects gets Kind::database, as the notes.db check further down
        // shows.
        EXPECT_EQ(database.error().kind, MessagesOpenError::Kind::notAMessagesDatabase);
        EXPECT_EQ(description(database.error()), "Not a readable Messages database: " + *c.detail);
        EXPECT_EQ(sessionEntries(), 0u);
    }

    // A file without any table, whether SQLite made it or it has no byte at all.
    std::filesystem::path emptyDatabase = scratch / "empty.db";
    {
        // sqlite3_open alone writes nothing to disk. Setting user_version makes SQLite write its
        // header page, so the file is a valid database of nonzero size whose schema has no entry.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(emptyDatabase.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // SQLite accepts a file of zero bytes as an empty database, so both files pass SQLite and are
    // turned away by the schema check, with the same text.
    for (const std::filesystem::path& empty : {emptyDatabase, scratch.write("zero.db", "")}) {
        SCOPED_TRACE(empty.filename().string());
        auto database = MessagesDatabase::initCopying(empty);
        ASSERT_FALSE(database.has_value());
        EXPECT_EQ(description(database.error()),
                  "Not a readable Messages database: the database is empty");
        EXPECT_EQ(sessionEntries(), 0u);
    }

    // 4096 bytes of 'x' do not begin with SQLite's header, so reading fails inside SQLite before
    // any table can be looked for. That is why the kind is database here.
    std::filesystem::path notADatabase = scratch.write("notes.db", std::string(4096, 'x'));
    auto refused = MessagesDatabase::initCopying(notADatabase);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, MessagesOpenError::Kind::database);
    EXPECT_EQ(sessionEntries(), 0u);

    // The outer error carries the reader's own error in its database member, and the reason for a
    // file that does not exist is read from there.
    auto missing = MessagesDatabase::initCopying(scratch / "absent.db");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().database.kind, SQLiteReaderError::Kind::fileNotFound);
}

// Runs `probe` in a child process that permission bits bind even when the tests run as the
// superuser (its file-access override capabilities are dropped); returns the probe's result.
int withoutAccessOverride(const std::function<int()>& probe) {
    // Capabilities are dropped in a forked child so that the test process keeps its own and later
    // tests run as before.
    pid_t child = fork();
    if (child == 0) {
        // Version 3 describes 64 capability bits as two 32-bit halves, hence two data elements;
        // the zero in the header stands for the calling thread.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) == 0) {
            // Both numbers are below 32, so their bits lie in data[0]. CAP_DAC_OVERRIDE is 1 and
            // CAP_DAC_READ_SEARCH is 2, so the masks clear 0x2 and 0x4 from the effective set and
            // leave the rest as it was.
            for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
                data[0].effective &= ~(1u << capability);
            syscall(SYS_capset, &header, data);
        }
        // _exit ends the child without running exit handlers or the rest of the test program. The
        // parent sees the low eight bits of the result, so a probe has to return a value from 0 to
        // 255.
        _exit(probe());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit status; -1 cannot be mistaken for a probe's result,
    // since those arrive as 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Both ways of opening must end with SQLite's query_only setting on. The test asks for the
// setting, then tries four writes and checks that the one stored message is still there.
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
            // Opening in place needs a file inside private storage, so the copying open makes one
            // first and its copy is then opened a second time where it lies.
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
        // The temporary table tells a query-only connection from one merely opened read-only:
        // SQLite lets a read-only connection create temporary tables, while query_only refuses
        // them as well.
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
    // Builds a probe for withoutAccessOverride, which can hand back nothing but a small number.
    // 100 means opened, 99 means access was denied with the wrong text, and other values are the
    // error kind itself.
    auto openedKind = [refusal](std::filesystem::path path) {
        // Path and text are captured by value because the returned lambda outlives the parameter
        // `path`.
        return [path, refusal] {
            auto database = MessagesDatabase::initCopying(path);
            if (database)
                return 100;
            // The wording is checked inside the child, since the error's text cannot travel
            // through an exit status.
            if (database.error().kind == MessagesOpenError::Kind::accessDenied &&
                description(database.error()) != refusal)
                return 99;
            return static_cast<int>(database.error().kind);
        };
    };
    const int accessDenied = static_cast<int>(MessagesOpenError::Kind::accessDenied);

    ChatDBBuilder(dbPath()).finish();
    // With mode 0 even the file's owner may not read it. The same file at mode 0600 must then
    // open, which shows that the permission bits caused the refusal and not the content.
    chmod(dbPath().c_str(), 0);
    EXPECT_EQ(withoutAccessOverride(openedKind(dbPath())), accessDenied);
    chmod(dbPath().c_str(), 0600);
    EXPECT_EQ(withoutAccessOverride(openedKind(dbPath())), 100);

    std::filesystem::path folder = scratch / "locked";
    std::filesystem::create_directory(folder);
    ChatDBBuilder(folder / "chat.db").finish();
    // Here the folder loses its search permission while the file keeps its own mode, so the path
    // lookup fails before the file is reached. The result must read the same as for a locked file.
    chmod(folder.c_str(), 0);
    EXPECT_EQ(withoutAccessOverride(openedKind(folder / "chat.db")), accessDenied);
    // A folder without permissions cannot be listed or emptied, so its mode is put back before the
    // scratch folder is cleaned up.
    chmod(folder.c_str(), 0700);
}

// When a view stands where a table is expected, the database still opens, a warning names it, and
// the data that depended on it is absent. The same chat, member and message are written for each
// case, so differences come from the views alone.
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
            // The builder sits in its own block so that it is finished and destroyed before the
            // file is opened.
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
        // A message gets its sender's text from the handle table, so only a view in place of that
        // table takes it away. A view in place of chat_handle_join leaves it intact.
        EXPECT_EQ(messages->front().handle.has_value(), !c.views.contains("handle"));
        auto chats = database->chats();
        ASSERT_TRUE(chats.has_value());
        // Listing a member takes the link from chat_handle_join and the text from handle. In the
        // "two tables" case handle is a table, so the message keeps its handle while the member
        // list is still empty.
        bool membersReadable = !c.views.contains("handle") && !c.views.contains("chat_handle_join");
        EXPECT_EQ(chats->front().handles.size(), membersReadable ? 1u : 0u);
    }
}

// The owner's handle is worked out from the caller and account columns of the stored messages, by
// counting how often each usable value occurs. Each case fills a fresh database, sometimes without
// some of these columns.
TEST_F(MessagesDatabaseTest, OwnerHandleComesFromSentMessages) {
    struct Case {
        std::string name;
        std::set<std::pair<std::string, std::string>> omittedColumns;
        std::vector<ChatRow> messages;
        std::optional<std::string> expected;
    };
    // Rows are sent ones unless a case passes 0 for fromMe, which makes a received row.
    auto sent = [](ChatCell caller, ChatCell account, int fromMe = 1) {
        return ChatRow{
            {"destination_caller_id", caller}, {"account", account}, {"is_from_me", fromMe}};
    };
    // Repeating a row sets how many times a handle counts, which is what several cases turn on.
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
        // The count takes in all rows, not just those that vote for the owner: the case with
        // received messages has six rows, of which one is sent.
        EXPECT_EQ(database->messageCount().value(), static_cast<std::int64_t>(c.messages.size()));
    }
}

TEST(MessagesDatabaseValues, NormalizeOwnerHandle) {
    struct Case {
        std::optional<std::string> input;
        std::optional<std::string> expected;
    };
    // White space is trimmed first, including U+00A0 and U+2003, then an "e:" or "p:" prefix in
    // either case is taken off. Nothing left after "e:" gives no handle, and neither does "0", but
    // a bare "p:" stays as it is. The letters of an address keep their case.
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

// A style decides when there is one: 43 is a group even with one handle, and 45 is none even with
// a name and two handles. Without a style, two handles or a display name that is not empty make a
// group.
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
    // "p:" needs a slash to count as a prefix: "p:2/ABC" gives target ABC and part 2, while
    // "p:ABC" stays whole. Parts from 0 to 10000 are kept. 10001, -1, text that is no number and a
    // number too large for 64 bits give part 0, and the target is still found. The prefix is
    // case-sensitive.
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
        // The record's own methods must agree with the static ones for the same stored text, so
        // both are checked against one table.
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
    // A retraction date makes a message unsent even if text remains. An edit date does so only
    // when text, body and attachments are all gone; with one of them left the message counts as
    // edited. No case expects both at once.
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
        // What matters is whether a date is set, so the flags choose between a fixed date and none
        // at all.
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
} // namespace
} // namespace vellumark
