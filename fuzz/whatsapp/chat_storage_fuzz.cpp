// Fills the rows of WhatsApp's chat database (ChatStorage.sqlite), whose tables and columns are
// the real ones and fixed, with values from the fuzzer's bytes, and reads it as a backup's
// WhatsApp member does: the owner, the chats, the names and every chat's contents, whole and
// within the dates the last bytes give. Start it on a copy of seeds/chat_storage.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "core/whatsapp/whatsapp_chat_store.h"

#include "fuzz/support/database_rows.h"
#include "fuzz/support/database_schemas.h"
#include "fuzz/support/fuzz_scratch.h"
#include "tests/support/chat_storage_builder.h"

namespace {

using namespace vellumark;

std::optional<Date> boundary(Fuzzing::ByteReader& reader) {
    if (!reader.flag())
        return std::nullopt;
    return Date(reader.real());
}

void requireSentence(const std::string& sentence) {
    if (sentence.empty())
        __builtin_trap(); // every refusal has a sentence
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzzing::ByteReader reader(std::span(data, size));
    auto tables = Fuzzing::readRows(reader, Fuzzing::chatStorageTables());
    std::optional<Date> start = boundary(reader);
    std::optional<Date> end = boundary(reader);
    // Which media files the backup holds: none, those with an even path length, or all.
    const std::size_t media = reader.below(3);
    std::optional<std::string> owner;
    if (reader.flag())
        owner = reader.text();

    Fuzzing::clearScratchFolder();
    const std::filesystem::path database = Fuzzing::scratchFolder() / "ChatStorage.sqlite";
    {
        Fixtures::ChatStorageBuilder builder(database);
        builder.execute("PRAGMA synchronous = OFF; BEGIN");
        for (const auto& table : tables) {
            for (const auto& cells : table.rows) {
                try {
                    builder.insert(table.table, cells);
                } catch (const std::runtime_error&) {
                    // A value the column refuses leaves its row out.
                }
            }
        }
        builder.execute("COMMIT");
        builder.finish();
    }

    SourceInfo info;
    info.kind = SourceKind::whatsAppBackup;
    info.label = "WhatsApp";
    info.path = database.string();
    info.ownerHandle = owner;
    auto available = [media](std::string_view path) {
        return media == 2 || (media == 1 && path.size() % 2 == 0);
    };
    auto store = WhatsAppChatStore::init(database, info, available);
    if (!store) {
        requireSentence(description(store.error()));
        return 0;
    }
    auto conversations = (*store)->conversations();
    if (!conversations) {
        requireSentence(description(conversations.error()));
    } else {
        for (const Conversation& conversation : *conversations) {
            ignoreResult((*store)->chatContents(conversation.id, std::nullopt, std::nullopt));
            ignoreResult((*store)->chatContents(conversation.id, start, end));
        }
    }
    (*store)->close();
    Fuzzing::clearScratchFolder();
    return 0;
}
