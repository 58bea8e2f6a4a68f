// WhatsApp's chat database on a large generated file: reading one long chat in full through the
// store beside stepping the same statement with the SQLite API alone, and opening a store and
// listing its chats.
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "core/storage/temporary_storage.h"
#include "core/whatsapp/whatsapp_chat_store.h"

#include "tests/support/chat_storage_builder.h"

namespace {

using vellumark::WhatsAppChatStore;
using vellumark::Fixtures::SQLiteCell;

constexpr int longChatMessages = 100'000;
constexpr int otherChats = 200;
constexpr double baseSeconds = 700'000'000.0;

// The database, built once per process inside the private storage where the store opens it.
const std::filesystem::path& database() {
    // A function-local static: the first call builds the file and later calls return the same
    // path. A failure to get the folder ends the process, as no benchmark here can run without the
    // file.
    static const std::filesystem::path path = [] {
        auto folder = vellumark::TemporaryStorage::makeDirectory("chat-store-bench");
        if (!folder) {
            std::fprintf(stderr, "no private storage: %s\n",
                         vellumark::description(folder.error()).c_str());
            std::exit(1);
        }
        std::filesystem::path file = *folder / "ChatStorage.sqlite";
        vellumark::Fixtures::ChatStorageBuilder b(file);
        // One transaction around all the inserts; otherwise SQLite would commit each of the more
        // than 100,000 rows separately, which is far slower.
        b.execute("BEGIN");
        // Has to remain the first chat inserted: the members and messages below refer to it as
        // session 1, and both reading benchmarks ask for chat 1.
        b.chat({{"ZCONTACTJID", SQLiteCell::of("120363001@g.us")},
                {"ZPARTNERNAME", SQLiteCell::of("Long group")},
                {"ZSESSIONTYPE", SQLiteCell::of(std::int64_t{1})}});
        for (int member = 0; member < 50; ++member) {
            std::string jid = "1555000" + std::to_string(1000 + member) + "@s.whatsapp.net";
            b.member({{"ZCHATSESSION", SQLiteCell::of(std::int64_t{1})},
                      {"ZMEMBERJID", SQLiteCell::of(jid)},
                      {"ZCONTACTNAME", SQLiteCell::of("Member " + std::to_string(member))}});
        }
        for (int i = 0; i < longChatMessages; ++i) {
            // Senders cycle through member keys 1 to 50 (i = 49 gives 50, i = 50 gives 1), and
            // every third message is marked as one's own.
            vellumark::Fixtures::SQLiteCells row{
                {"ZCHATSESSION", SQLiteCell::of(std::int64_t{1})},
                {"ZMESSAGEDATE", SQLiteCell::of(baseSeconds + i * 30.0)},
                {"ZISFROMME", SQLiteCell::of(std::int64_t{i % 3 == 0})},
                {"ZMESSAGETYPE", SQLiteCell::of(std::int64_t{i % 10 == 0 ? 1 : 0})},
                {"ZGROUPMEMBER", SQLiteCell::of(std::int64_t{1 + i % 50})},
                {"ZSTANZAID", SQLiteCell::of("3EB0" + std::to_string(i))},
                {"ZTEXT", SQLiteCell::of("A message of ordinary length, number " +
                                         std::to_string(i) + ", with some words in it.")}};
            // Every seventh message names a parent. With message keys counted from 1, message i
            // has key i + 1, so the value i points at the message just before it; i = 0 is left
            // out because it has none.
            if (i % 7 == 0 && i > 0)
                row.emplace_back("ZPARENTMESSAGE", SQLiteCell::of(std::int64_t{i}));
            // The same condition as the message type above, so the 10,000 rows of type 1 are
            // exactly those with a media item for the join to find.
            if (i % 10 == 0) {
                b.messageWithMedia(
                    std::move(row),
                    {{"ZMEDIALOCALPATH", SQLiteCell::of("Media/1/" + std::to_string(i) + ".jpg")},
                     {"ZFILESIZE", SQLiteCell::of(std::int64_t{123456})}});
            } else {
                b.message(std::move(row));
            }
        }
        for (int chat = 0; chat < otherChats; ++chat) {
            std::string jid = "1555200" + std::to_string(1000 + chat) + "@s.whatsapp.net";
            // The returned key ties the five messages to their chat. These small chats give the
            // listing 200 more entries beside the long one.
            std::int64_t pk = b.chat({{"ZCONTACTJID", SQLiteCell::of(jid)}});
            for (int i = 0; i < 5; ++i)
                b.message({{"ZCHATSESSION", SQLiteCell::of(pk)},
                           {"ZMESSAGEDATE", SQLiteCell::of(baseSeconds + i)},
                           {"ZTOJID", SQLiteCell::of("15550001111@s.whatsapp.net")},
                           {"ZISFROMME", SQLiteCell::of(std::int64_t{0})},
                           {"ZTEXT", SQLiteCell::of("hello")}});
        }
        b.execute("COMMIT");
        b.finish();
        return file;
    }();
    return path;
}

// Opens the shared database, building it on first use. The callback answers true to whatever it is
// asked, and a failed open ends the process, so callers need not check the pointer.
std::shared_ptr<WhatsAppChatStore> openStore() {
    vellumark::SourceInfo info;
    info.kind = vellumark::SourceKind::whatsAppBackup;
    auto store = WhatsAppChatStore::init(database(), info, [](std::string_view) { return true; });
    if (!store) {
        std::fprintf(stderr, "%s\n", vellumark::description(store.error()).c_str());
        std::exit(1);
    }
    return *store;
}

// The store is opened before the loop, so only the reading of the chat is timed.
void BM_ReadLongChat(benchmark::State& state) {
    auto store = openStore();
    for (auto _ : state) {
        auto contents = store->chatContents("1", std::nullopt, std::nullopt);
        // A short result counts as a failure too, so a partial read cannot pass for a fast one.
        if (!contents || contents->messages.size() != longChatMessages)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(contents);
    }
    state.SetItemsProcessed(state.iterations() * longChatMessages);
}
BENCHMARK(BM_ReadLongChat)->Unit(benchmark::kMillisecond);

// The floor: the same rows stepped and every column's value touched, nothing built.
void BM_ReadLongChatWithSQLiteAlone(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // The left join keeps the nine in ten messages without media, with nulls in the media columns.
    // The key as second sort term fixes the order of equal dates.
    const char* sql =
        "SELECT m.Z_PK, m.ZISFROMME, m.ZMESSAGEDATE, m.ZSENTDATE, m.ZTEXT, m.ZMESSAGETYPE, "
        "m.ZGROUPEVENTTYPE, m.ZGROUPMEMBER, m.ZMEDIAITEM, m.ZSTANZAID, m.ZFROMJID, m.ZPUSHNAME, "
        "m.ZPARENTMESSAGE, i.ZMEDIALOCALPATH, i.ZVCARDSTRING, i.ZVCARDNAME, i.ZTITLE, "
        "i.ZFILESIZE, i.ZLATITUDE, i.ZLONGITUDE FROM ZWAMESSAGE m LEFT JOIN ZWAMEDIAITEM i ON "
        "i.Z_PK = m.ZMEDIAITEM WHERE m.ZCHATSESSION = ? ORDER BY m.ZMESSAGEDATE, m.Z_PK";
    for (auto _ : state) {
        // Prepared and finalized in every iteration, so the floor includes compiling the
        // statement.
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        sqlite3_bind_int64(statement, 1, 1);
        std::int64_t bytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // The 20 must match the number of columns in the SELECT above.
            for (int column = 0; column < 20; ++column) {
                // Fetching the value first makes SQLite do any conversion, numbers to text
                // included; the byte count then belongs to the converted value. A null adds 0.
                sqlite3_column_blob(statement, column);
                bytes += sqlite3_column_bytes(statement, column);
            }
        }
        sqlite3_finalize(statement);
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_close_v2(db);
    state.SetItemsProcessed(state.iterations() * longChatMessages);
}
BENCHMARK(BM_ReadLongChatWithSQLiteAlone)->Unit(benchmark::kMillisecond);

// Opening and closing are inside the loop, so each iteration pays for a new store.
void BM_OpenAndListChats(benchmark::State& state) {
    for (auto _ : state) {
        auto store = openStore();
        auto listed = store->conversations();
        // The 200 small chats and the long one: 201.
        if (!listed || listed->size() != otherChats + 1)
            state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(listed);
        store->close();
    }
}
BENCHMARK(BM_OpenAndListChats)->Unit(benchmark::kMillisecond);

} // namespace

// Written out in place of the library's ready-made main because the storage session has to be
// ended after the last benchmark.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; whatever is left is reported, and the run
    // stops before the database is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The generated database lives in this process's session folder.
    vellumark::TemporaryStorage::endSession();
    return 0;
}
