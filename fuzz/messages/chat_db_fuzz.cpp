// Fills the rows of a Messages database, whose tables and columns are the real ones and fixed,
// with values from the fuzzer's bytes, and reads it as the library does: opening with the schema
// check, the source's notes, the conversation list and every chat's contents, whole and within
// the dates the last bytes give. Start it on a copy of seeds/chat_db.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "core/messages/messages_db_source.h"

#include "fuzz/support/database_rows.h"
#include "fuzz/support/database_schemas.h"
#include "fuzz/support/fuzz_scratch.h"
#include "tests/support/chat_db_builder.h"

namespace {

using namespace vellumark;

Fixtures::ChatCell chatCell(const Fixtures::SQLiteCell& cell) {
    using Kind = Fixtures::SQLiteCell::Kind;
    switch (cell.kind) {
    case Kind::integer:
        return cell.integer;
    case Kind::real:
        return cell.real;
    case Kind::text:
        return cell.bytes;
    case Kind::blob:
        return Fixtures::ChatCell::Blob(cell.bytes.begin(), cell.bytes.end());
    case Kind::null:
        break;
    }
    return nullptr;
}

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
    auto tables = Fuzzing::readRows(reader, Fuzzing::chatDBTables());
    std::optional<Date> lower = boundary(reader);
    std::optional<Date> upper = boundary(reader);

    Fuzzing::clearScratchFolder();
    const std::filesystem::path folder = Fuzzing::scratchFolder() / "Messages";
    std::filesystem::create_directories(folder);
    const std::filesystem::path database = folder / "chat.db";
    {
        Fixtures::ChatDBBuilder builder(database);
        for (const auto& table : tables) {
            for (const auto& cells : table.rows) {
                Fixtures::ChatRow row;
                for (const auto& [column, cell] : cells)
                    row.emplace_back(column, chatCell(cell));
                try {
                    builder.insert(table.table, row);
                } catch (const std::runtime_error&) {
                    // A value the column refuses (a text row id, a repeated one) leaves its row
                    // out.
                }
            }
        }
        builder.finish();
    }

    SourceInfo info;
    info.kind = SourceKind::macMessages;
    info.label = "Messages on this Mac";
    info.path = database.string();
    auto lookup = [](const std::string& handle) -> std::optional<std::string> {
        if (handle.size() % 2 == 0)
            return std::nullopt;
        return "Contact " + handle;
    };
    auto source = MessagesDBSource::open(
        database, info, lookup,
        MessagesDBSource::makeAttachmentResolver(Fuzzing::scratchFolder() / "home", std::nullopt),
        std::nullopt, {}, /*openInPlace=*/true);
    if (!source) {
        requireSentence(description(source.error()));
        return 0;
    }
    ignoreResult((*source)->readIssues());
    auto conversations = (*source)->conversations();
    if (!conversations) {
        requireSentence(description(conversations.error()));
    } else {
        for (const Conversation& conversation : *conversations) {
            ignoreResult((*source)->chatContents(conversation.id, std::nullopt, std::nullopt));
            ignoreResult((*source)->chatContents(conversation.id, lower, upper));
        }
    }
    (*source)->close();
    Fuzzing::clearScratchFolder();
    return 0;
}
