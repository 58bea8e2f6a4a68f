// The Messages source on a large generated database: opening (snapshot copy included) and
// listing the conversations, and reading one long chat in full, each beside what the SQLite API
// alone needs for the same rows. Peak memory of the long read is reported against the bytes of
// text and blobs it reads.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include "core/messages/messages_db_source.h"
#include "core/storage/temporary_storage.h"

#include "tests/support/typedstream_builder.h"

namespace {

// Heap accounting for the memory figure: every allocation through operator new.
std::atomic<std::int64_t> heapCurrent{0};
// This covers only memory from operator new. SQLite takes its memory from malloc directly, so
// readBigChat measures that part separately through sqlite3_memory_highwater and adds the two.
std::atomic<std::int64_t> heapPeak{0};

// Counts the usable size of the block, which can exceed the size asked for. The same figure can be
// read again from the pointer at free time, so no size has to be stored beside the block.
void account(void* pointer) {
    auto size = static_cast<std::int64_t>(malloc_usable_size(pointer));
    std::int64_t now = heapCurrent.fetch_add(size, std::memory_order_relaxed) + size;
    std::int64_t peak = heapPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak with the value another thread stored. The loop therefore ends
    // once this total is recorded or a higher one is already there, and the peak never moves down.
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// Must run before std::free, because the size is read from the live block.
void unaccount(void* pointer) {
    heapCurrent.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)),
                          std::memory_order_relaxed);
}

} // namespace

// Replaces the global operator for the whole program, the benchmark library included. Nothing
// called from here may itself use new, or the call would recurse; account() touches only atomics.
void* operator new(std::size_t size) {
    // malloc(0) may return null, which would be taken for exhaustion, while new must give a
    // distinct pointer even for size zero.
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (pointer == nullptr)
        throw std::bad_alloc();
    account(pointer);
    return pointer;
}
// Forwards to the single-object form, so each array is counted once.
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* pointer) noexcept {
    // Deleting null is legal and must not change the count.
    if (pointer == nullptr)
        return;
    unaccount(pointer);
    std::free(pointer);
}
void operator delete[](void* pointer) noexcept {
    operator delete(pointer);
}
// The size the language passes is ignored. Subtracting it instead of the usable size would leave a
// remainder in heapCurrent after each free.
void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

namespace {

using namespace vellumark;

// Every third row goes to the long chat, so 300,000 rows give it 100,000. The other 200,000 are
// spread over 1,999 chats, about 100 each.
constexpr int totalMessages = 300'000;
constexpr int chatCount = 2'000;
constexpr int bigChatMessages = 100'000;
// Doubles as the ROWID bound into the queries. That works because chats are inserted in loop order
// into an empty table, so the first one gets ROWID 1.
constexpr std::int64_t bigChat = 1;

// Aborts on any error, since figures from a half-built database would mean nothing. Callers paste
// values straight into the SQL, so these must not contain a single quote.
void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "SQL failed: %s\n", message != nullptr ? message : "?");
        std::abort();
    }
}

// The string starts as 36 dashes and the loop overwrites all but positions 8, 13, 18 and 23. That
// leaves 32 random hex digits in groups of 8-4-4-4-12.
std::string uuid(std::mt19937_64& random) {
    static const char* hex = "0123456789ABCDEF";
    std::string text(36, '-');
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != 8 && i != 13 && i != 18 && i != 23)
            text[i] = hex[random() % 16];
    }
    return text;
}

// Gives 3 to 24 words, as random() % 22 is at most 21. Some words are not ASCII, so a text can
// take more bytes than it has characters.
std::string sentence(std::mt19937_64& random) {
    static const std::vector<std::string> words{
        "the",    "meeting", "tomorrow", "sounds", "good",   "call", "me",    "when",
        "you",    "are",     "home",     "okay",   "thanks", "see",  "later", "dinner",
        "at",     "seven",   "running",  "late",   "🙂",   "on",   "my",    "way",
        "Straße", "café",    "photos",   "from",   "the",    "trip", "again", "tonight"};
    std::size_t count = 3 + random() % 22;
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        text += words[random() % words.size()];
    }
    return text;
}

// Owns a temporary folder with the generated database and removes it on destruction. The two byte
// counts are not known after build(); they stay 0 until readBigChatBaseline measures them.
struct Fixture {
    std::filesystem::path folder;
    std::filesystem::path database;
    std::string bigChatGUID;
    // Bytes of text and blob values of the long chat's message and attachment rows.
    std::int64_t bigChatBytes = 0;
    // Of those, the bodies the reader leaves in the database because their row has a text.
    std::int64_t bigChatBodiesLeft = 0;

    Fixture() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vellumark-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters in place, so the pattern has to
        // be a writable string and is read back afterwards.
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        folder = pattern;
        database = folder / "chat.db";
        build();
    }
    ~Fixture() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Creates the tables first, then handles and chats, then the messages that refer to them, all
    // in one transaction.
    void build() {
        sqlite3* db = nullptr;
        sqlite3_open(database.c_str(), &db);
        // One transaction without syncing keeps hundreds of thousands of inserts fast. With a
        // rollback journal the finished database is a single file, so openAndListBaseline can copy
        // it alone.
        exec(db, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; BEGIN;");
        exec(db, "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT, "
                 "service TEXT)");
        exec(db, "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, "
                 "chat_identifier TEXT, display_name TEXT, service_name TEXT, style INTEGER, "
                 "group_id TEXT, last_addressed_handle TEXT, account_login TEXT)");
        exec(db, "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text "
                 "TEXT, attributedBody BLOB, date INTEGER, date_read INTEGER, date_delivered "
                 "INTEGER, date_edited INTEGER, date_retracted INTEGER, is_from_me INTEGER, "
                 "service TEXT, handle_id INTEGER, other_handle INTEGER, thread_originator_guid "
                 "TEXT, associated_message_guid TEXT, associated_message_type INTEGER, "
                 "associated_message_emoji TEXT, item_type INTEGER, destination_caller_id TEXT, "
                 "account TEXT, message_summary_info BLOB, group_title TEXT, group_action_type "
                 "INTEGER)");
        exec(db, "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER)");
        exec(db, "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, "
                 "PRIMARY KEY (chat_id, message_id))");
        exec(db, "CREATE INDEX chat_message_join_idx_message_id ON chat_message_join "
                 "(message_id)");
        exec(db, "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, "
                 "filename TEXT, mime_type TEXT, total_bytes INTEGER, transfer_name TEXT)");
        exec(db, "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id "
                 "INTEGER, UNIQUE (message_id, attachment_id))");
        exec(db, "CREATE INDEX message_idx_handle ON message (handle_id, date)");

        // The fixed seed makes each run build the same rows. The engine's output is set by the
        // standard and is reduced with % rather than a library distribution. Adding, removing or
        // moving a random() call changes all data after it.
        std::mt19937_64 random(20261216);
        // Chat 1 is a conversation with one person; every tenth other chat is a group.
        std::vector<std::vector<std::int64_t>> members(chatCount + 1);
        std::int64_t handleCount = 0;
        // The returned count equals the new row's ROWID only while every handle is inserted
        // through this lambda.
        auto addHandle = [&](const std::string& id) {
            exec(db, "INSERT INTO handle (id, service) VALUES ('" + id + "', 'iMessage')");
            return ++handleCount;
        };
        for (int chat = 1; chat <= chatCount; ++chat) {
            bool group = chat != bigChat && chat % 10 == 0;
            // Chat 1 becomes "iMessage;-;+15551000001" and chat 10 becomes
            // "iMessage;+;chat1000010".
            std::string guid =
                (group ? "iMessage;+;chat" : "iMessage;-;+1555") + std::to_string(1000000 + chat);
            if (chat == bigChat)
                bigChatGUID = guid;
            // Groups are multiples of 10, so chat % 4 is 0 or 2 and a group has 3 or 5 members:
            // chat 10 gets 5, chat 20 gets 3.
            int size = group ? 3 + chat % 4 : 1;
            for (int i = 0; i < size; ++i) {
                // A step of 8 per chat leaves room for its members, so numbers never collide. Chat
                // 10 uses 2000080 to 2000084 and chat 11 starts at 2000088.
                std::int64_t handle = addHandle("+1555" + std::to_string(2000000 + chat * 8 + i));
                members[chat].push_back(handle);
                exec(db, "INSERT INTO chat_handle_join VALUES (" + std::to_string(chat) + ", " +
                             std::to_string(handle) + ")");
            }
            // substr(11) drops the "iMessage;-;" or "iMessage;+;" prefix, which is 11 characters
            // long, and leaves the number or the chat name.
            exec(db, "INSERT INTO chat (guid, chat_identifier, display_name, service_name, style, "
                     "group_id, last_addressed_handle, account_login) VALUES ('" +
                         guid + "', '" + guid.substr(11) + "', " +
                         (group ? "'Group " + std::to_string(chat) + "'" : "NULL") +
                         ", 'iMessage', " + (group ? "43" : "45") + ", " +
                         (group ? "'" + uuid(random) + "'" : "NULL") +
                         ", 'me@example.com', 'E:me@example.com')");
        }

        sqlite3_stmt* insert = nullptr;
        // Service, account and group_action_type are literals, so from the eighth column on,
        // parameter numbers trail column positions: handle_id is parameter 8 and group_title is
        // 15.
        sqlite3_prepare_v2(
            db,
            "INSERT INTO message (guid, text, attributedBody, date, date_read, date_delivered, "
            "is_from_me, service, handle_id, other_handle, thread_originator_guid, "
            "associated_message_guid, associated_message_type, item_type, destination_caller_id, "
            "account, group_title, group_action_type) VALUES (?, ?, ?, ?, ?, ?, ?, 'iMessage', "
            "?, ?, ?, ?, ?, ?, ?, 'E:me@example.com', ?, 0)",
            -1, &insert, nullptr);
        sqlite3_stmt* joinChat = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO chat_message_join VALUES (?, ?)", -1, &joinChat,
                           nullptr);
        sqlite3_stmt* addAttachment = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO attachment (guid, filename, mime_type, total_bytes, "
                           "transfer_name) VALUES (?, ?, 'image/jpeg', ?, ?)",
                           -1, &addAttachment, nullptr);
        sqlite3_stmt* attach = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO message_attachment_join VALUES (?, ?)", -1, &attach,
                           nullptr);

        // The latest plain messages of each chat, at most 20, from which replies and reactions
        // pick a target that already exists.
        std::vector<std::vector<std::string>> recent(chatCount + 1);
        std::int64_t date = 600'000'000LL * 1'000'000'000LL; // 2020, in nanoseconds
        int otherIndex = 0;
        for (int row = 1; row <= totalMessages; ++row) {
            // Rows outside the long chat go round the others in turn: rows 1, 2, 4 and 5 land in
            // chats 2, 3, 4 and 5, and after chat 2000 the turn returns to chat 2.
            std::int64_t chat = row % 3 == 0 ? bigChat : 2 + (otherIndex++ % (chatCount - 1));
            // Adds 1 to 600 seconds, never zero, so dates rise strictly and ordering by date
            // matches ordering by ROWID.
            date += static_cast<std::int64_t>(1 + random() % 600) * 1'000'000'000LL;
            std::string guid = uuid(random);
            bool fromMe = random() % 2 == 0;
            // The empty test comes first because a reaction needs an earlier message to point at.
            // It also skips the draw, so the random sequence depends on it.
            bool reaction = !recent[chat].empty() && random() % 50 == 0;
            bool groupEvent = chat % 10 == 0 && random() % 200 == 0;
            std::string text = reaction ? "Loved “" + sentence(random) + "”" : sentence(random);
            auto body = Fixtures::TypedStream::attributedString(text);
            const auto& people = members[chat];
            // No handle has ROWID 0, so for own messages the LEFT JOIN on handle yields NULL.
            std::int64_t handle = fromMe ? 0 : people[random() % people.size()];

            sqlite3_reset(insert);
            // A reset keeps the old bindings. Without this call, a row that leaves a parameter
            // unbound would inherit the reply target, caller id or group title of an earlier row
            // instead of NULL.
            sqlite3_clear_bindings(insert);
            // SQLITE_TRANSIENT makes SQLite copy the bytes. The string literals further down
            // outlive the statement and can be bound as SQLITE_STATIC.
            sqlite3_bind_text(insert, 1, guid.c_str(), -1, SQLITE_TRANSIENT);
            // Group events keep NULL in both text and attributedBody.
            if (!groupEvent) {
                sqlite3_bind_text(insert, 2, text.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_blob(insert, 3, body.data(), static_cast<int>(body.size()),
                                  SQLITE_TRANSIENT);
            }
            sqlite3_bind_int64(insert, 4, date);
            sqlite3_bind_int64(insert, 5, fromMe ? 0 : date + 5'000'000'000LL);
            sqlite3_bind_int64(insert, 6, date + 1'000'000'000LL);
            sqlite3_bind_int(insert, 7, fromMe ? 1 : 0);
            sqlite3_bind_int64(insert, 8, handle);
            sqlite3_bind_int64(insert, 9, groupEvent ? people[0] : 0);
            // A reply points at the newest plain message of the chat, and about one in 40 eligible
            // rows becomes one.
            if (!reaction && !recent[chat].empty() && random() % 40 == 0)
                sqlite3_bind_text(insert, 10, recent[chat].back().c_str(), -1, SQLITE_TRANSIENT);
            if (reaction) {
                std::string target = "p:0/" + recent[chat][random() % recent[chat].size()];
                sqlite3_bind_text(insert, 11, target.c_str(), -1, SQLITE_TRANSIENT);
                // Gives 2000 to 2005, inside the 2000 to 3999 range that the listing baseline
                // leaves out of its counts.
                sqlite3_bind_int(insert, 12, 2000 + static_cast<int>(random() % 6));
            } else {
                sqlite3_bind_int(insert, 12, 0);
            }
            sqlite3_bind_int(insert, 13, groupEvent ? 2 : 0);
            if (fromMe)
                sqlite3_bind_text(insert, 14, "me@example.com", -1, SQLITE_STATIC);
            if (groupEvent)
                sqlite3_bind_text(insert, 15, "Renamed group", -1, SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE)
                std::abort();
            // Has to be read before the join row is inserted, because that insert replaces the
            // connection's last rowid.
            std::int64_t message = sqlite3_last_insert_rowid(db);
            sqlite3_reset(joinChat);
            sqlite3_bind_int64(joinChat, 1, chat);
            sqlite3_bind_int64(joinChat, 2, message);
            sqlite3_step(joinChat);
            // Reactions and group events are never remembered, so neither can become a target.
            // Dropping the oldest entry holds the list at 20.
            if (!reaction && !groupEvent) {
                recent[chat].push_back(guid);
                if (recent[chat].size() > 20)
                    recent[chat].erase(recent[chat].begin());
            }
            if (!reaction && !groupEvent && random() % 30 == 0) {
                std::string attachmentGUID = "at_0_" + uuid(random);
                // The remainder runs from 0 to 8999, which keeps the number at four digits, 1000
                // to 9999.
                std::string name = "IMG_" + std::to_string(1000 + row % 9000) + ".jpeg";
                // The first four digits of the message's guid form two folder levels, so a guid
                // starting "3FA2" gives "3F/A2". Only the path is stored; no image is written.
                std::string path = "~/Library/Messages/Attachments/" + guid.substr(0, 2) + "/" +
                                   guid.substr(2, 2) + "/" + attachmentGUID + "/" + name;
                sqlite3_reset(addAttachment);
                sqlite3_bind_text(addAttachment, 1, attachmentGUID.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(addAttachment, 2, path.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(addAttachment, 3, 100000 + static_cast<std::int64_t>(row));
                sqlite3_bind_text(addAttachment, 4, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(addAttachment);
                sqlite3_reset(attach);
                sqlite3_bind_int64(attach, 1, message);
                // At this point the last rowid is that of the attachment just inserted, while the
                // message's own id was saved earlier.
                sqlite3_bind_int64(attach, 2, sqlite3_last_insert_rowid(db));
                sqlite3_step(attach);
            }
        }
        // sqlite3_close refuses to close a connection that still has open statements, so all four
        // are finalized first.
        sqlite3_finalize(insert);
        sqlite3_finalize(joinChat);
        sqlite3_finalize(addAttachment);
        sqlite3_finalize(attach);
        exec(db, "COMMIT");
        sqlite3_close(db);
    }
};

// Built on the first call and shared by all benchmarks. Being static, it is destroyed at program
// exit, which deletes the folder.
Fixture& fixture() {
    static Fixture made;
    return made;
}

// The long chat's rows and columns as a plain statement reads them: no size guards, no decoding.
const char* plainMessagesSQL =
    "SELECT m.ROWID AS rowid, m.guid, m.text, m.attributedBody, m.date, m.date_read, "
    "m.date_delivered, m.date_edited, m.date_retracted, m.is_from_me, m.service, "
    "m.thread_originator_guid, m.associated_message_guid, m.associated_message_type, "
    "m.associated_message_emoji, m.item_type, m.destination_caller_id, m.account, "
    "m.message_summary_info, m.group_title, m.group_action_type, h.id AS handle, oh.id AS "
    "other_handle_id FROM chat_message_join cmj JOIN message m ON m.ROWID = cmj.message_id LEFT "
    "JOIN handle h ON h.ROWID = m.handle_id LEFT JOIN handle oh ON oh.ROWID = m.other_handle "
    "WHERE cmj.chat_id = ? ORDER BY m.date, m.ROWID";
// An attachment row does not name its chat, so the chat is reached through the message it is
// joined to.
const char* plainAttachmentsSQL =
    "SELECT maj.message_id, a.ROWID, a.guid, a.filename, a.mime_type, a.total_bytes, "
    "a.transfer_name FROM message_attachment_join maj JOIN attachment a ON a.ROWID = "
    "maj.attachment_id JOIN chat_message_join cmj ON cmj.message_id = maj.message_id WHERE "
    "cmj.chat_id = ? ORDER BY maj.message_id, maj.rowid";

// Steps a statement over the long chat reading every value; returns the text and blob bytes.
std::int64_t stepAll(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, bigChat);
    std::int64_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        int columns = sqlite3_column_count(statement);
        for (int i = 0; i < columns; ++i) {
            // The type is asked before the value is read, since a converting read can make it
            // undefined. The byte count follows the text or blob call, so it describes the form
            // just returned.
            switch (sqlite3_column_type(statement, i)) {
            case SQLITE_TEXT:
                benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
                bytes += sqlite3_column_bytes(statement, i);
                break;
            case SQLITE_BLOB:
                benchmark::DoNotOptimize(sqlite3_column_blob(statement, i));
                bytes += sqlite3_column_bytes(statement, i);
                break;
            // Numbers and NULLs are read too but add nothing to the byte total.
            default:
                benchmark::DoNotOptimize(sqlite3_column_int64(statement, i));
            }
        }
    }
    sqlite3_finalize(statement);
    return bytes;
}

SourceInfo macInfo() {
    SourceInfo info;
    info.kind = SourceKind::macMessages;
    info.label = "This Mac";
    return info;
}

void openAndList(benchmark::State& state) {
    const Fixture& made = fixture();
    std::size_t conversations = 0;
    for (auto _ : state) {
        // Opening sits inside the loop because its cost is part of the measurement. A listing that
        // fails shows up as a count of 0.
        auto source = MessagesDBSource::open(made.database, macInfo());
        if (!source) {
            state.SkipWithError(description(source.error()).c_str());
            return;
        }
        auto list = (*source)->conversations();
        conversations = list ? list->size() : 0;
        (*source)->close();
    }
    state.counters["conversations"] = static_cast<double>(conversations);
}

void openAndListBaseline(benchmark::State& state) {
    const Fixture& made = fixture();
    std::int64_t groups = 0;
    for (auto _ : state) {
        std::filesystem::path copy = made.folder / "baseline-copy.db";
        // Stands in for the snapshot copy made by the source. Overwriting lets a copy left from an
        // earlier pass be replaced instead of throwing.
        std::filesystem::copy_file(made.database, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        sqlite3* db = nullptr;
        sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        // Counts messages per chat without reactions and group events. The IS NULL tests are
        // needed because NOT BETWEEN on NULL gives NULL, which would drop the row. A chat with no
        // ordinary message forms no group.
        sqlite3_prepare_v2(db,
                           "SELECT cmj.chat_id, COUNT(*), MIN(m.date), MAX(m.date) FROM "
                           "chat_message_join cmj JOIN message m ON m.ROWID = cmj.message_id "
                           "WHERE (m.associated_message_type IS NULL OR "
                           "m.associated_message_type NOT BETWEEN 2000 AND 3999) AND "
                           "(m.item_type IS NULL OR m.item_type = 0) GROUP BY cmj.chat_id",
                           -1, &statement, nullptr);
        groups = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(statement, 1));
            ++groups;
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        std::filesystem::remove(copy);
    }
    state.counters["conversations"] = static_cast<double>(groups);
}

void readBigChat(benchmark::State& state) {
    Fixture& made = fixture();
    // Opened once outside the loop, so only chatContents is timed.
    auto source = MessagesDBSource::open(made.database, macInfo());
    if (!source) {
        state.SkipWithError(description(source.error()).c_str());
        return;
    }
    // The listing is destroyed at the end of this if statement, so it is not part of the heap
    // level recorded in the loop.
    if (auto listed = (*source)->conversations(); !listed) {
        state.SkipWithError(description(listed.error()).c_str());
        return;
    }
    std::int64_t peakBytes = 0;
    std::int64_t sqlitePeak = 0;
    std::size_t messages = 0;
    for (auto _ : state) {
        std::int64_t before = heapCurrent.load();
        // Lowers the mark to the present level, or the peak from building the database could hide
        // that of the read. If 40 MB are in use and the mark climbs to 95 MB, the read is charged
        // 55 MB.
        heapPeak.store(before);
        std::int64_t sqliteBefore = sqlite3_memory_used();
        // Passing 1 resets SQLite's own mark to its current use; the later call with 0 only reads
        // it.
        sqlite3_memory_highwater(1);
        {
            // The contents are freed at the end of the inner block, before the peaks are read. The
            // marks keep their highest value, so nothing is lost and the next pass starts without
            // this result on the heap.
            auto contents = (*source)->chatContents(made.bigChatGUID, std::nullopt, std::nullopt);
            if (!contents) {
                state.SkipWithError(description(contents.error()).c_str());
                return;
            }
            messages = contents->messages.size();
            benchmark::DoNotOptimize(contents->messages.data());
        }
        peakBytes = std::max(peakBytes, heapPeak.load() - before);
        // The template argument is spelled out because sqlite3_int64 and std::int64_t can be
        // different types, and std::max could not then deduce a common one.
        sqlitePeak = std::max<std::int64_t>(sqlitePeak, sqlite3_memory_highwater(0) - sqliteBefore);
    }
    (*source)->close();
    state.counters["messages"] = static_cast<double>(messages);
    state.counters["peak_heap_MB"] = static_cast<double>(peakBytes) / 1e6;
    state.counters["peak_sqlite_MB"] = static_cast<double>(sqlitePeak) / 1e6;
    state.counters["bytes_read_MB"] = static_cast<double>(made.bigChatBytes) / 1e6;
    // The two peaks may fall at different moments, so their sum is an upper bound on the joint
    // peak. The divisor comes from readBigChatBaseline and is 0 if that has not run.
    state.counters["peak_over_bytes"] =
        static_cast<double>(peakBytes + sqlitePeak) / static_cast<double>(made.bigChatBytes);
    // Bodies that are not loaded are taken out, so this ratio relates memory to the bytes the
    // reader really needs.
    const auto fetched = made.bigChatBytes - made.bigChatBodiesLeft;
    state.counters["bytes_fetched_MB"] = static_cast<double>(fetched) / 1e6;
    state.counters["peak_over_fetched"] =
        static_cast<double>(peakBytes + sqlitePeak) / static_cast<double>(fetched);
}

// Besides timing the plain reads, it fills in the two byte counts that readBigChat divides by.
void readBigChatBaseline(benchmark::State& state) {
    Fixture& made = fixture();
    sqlite3* db = nullptr;
    sqlite3_open_v2(made.database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::int64_t bytes = 0;
    for (auto _ : state)
        bytes = stepAll(db, plainMessagesSQL) + stepAll(db, plainAttachmentsSQL);
    sqlite3_stmt* statement = nullptr;
    // Adds up the bodies of rows whose text is a non-empty string without U+FFFC, the object
    // replacement character. It runs after the timed loop. total() gives 0.0 rather than NULL when
    // no row matches, hence the read as a double.
    sqlite3_prepare_v2(
        db,
        "SELECT total(length(m.attributedBody)) FROM chat_message_join cmj JOIN "
        "message m ON m.ROWID = cmj.message_id WHERE cmj.chat_id = ? AND "
        "typeof(m.text) = 'text' AND m.text <> '' AND instr(m.text, char(65532)) = 0",
        -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, bigChat);
    if (sqlite3_step(statement) == SQLITE_ROW)
        made.bigChatBodiesLeft = static_cast<std::int64_t>(sqlite3_column_double(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    made.bigChatBytes = bytes;
    state.counters["bytes_read_MB"] = static_cast<double>(bytes) / 1e6;
}

// The baseline runs first so that the long read can relate its memory to the bytes it reads.
BENCHMARK(openAndListBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(openAndList)->Unit(benchmark::kMillisecond)->Iterations(5);
// Has to stay registered ahead of readBigChat, as benchmarks run in order of registration.
BENCHMARK(readBigChatBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(readBigChat)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Builds the database before any timing starts; otherwise the first benchmark to ask for it
    // would include the generation.
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the last benchmark has let go of its source. The fixture's own folder is removed
    // later, when statics are destroyed.
    vellumark::TemporaryStorage::endSession();
    return 0;
}
