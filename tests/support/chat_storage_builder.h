// WhatsApp chat databases (ChatStorage.sqlite) made in code: the tables and columns the reader
// knows, with variants (tables or columns left out, names spelled in lower case) and rows of any
// storage class, so that texts that are not UTF-8, BLOB texts and dates in seconds or
// nanoseconds can be written exactly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/sqlite_cells.h"

namespace vellumark::Fixtures {

struct ChatStorageSchema {
    // Tables not created at all ("ZWAGROUPMEMBER", ... or even "ZWAMESSAGE").
    std::set<std::string> omittedTables;
    // (table, column) pairs left out of their table.
    std::set<std::pair<std::string, std::string>> omittedColumns;
    // Every table and column created and written under its lower-case name.
    bool lowerCaseNames = false;
};

class ChatStorageBuilder {
public:
    // Creates the file (which must not exist) with the tables of the schema.
    explicit ChatStorageBuilder(std::filesystem::path path, ChatStorageSchema schema = {});
    ~ChatStorageBuilder();
    ChatStorageBuilder(const ChatStorageBuilder&) = delete;
    ChatStorageBuilder& operator=(const ChatStorageBuilder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Inserts a row into a table named as the full schema spells it. Cells of columns the
    // schema left out are dropped. Z_PK is numbered per table unless the row gives it (NULL
    // too); the row's Z_PK is returned (0 when the table has none).
    std::int64_t insert(std::string_view table, SQLiteCells cells);

    std::int64_t chat(SQLiteCells cells) { return insert("ZWACHATSESSION", std::move(cells)); }
    std::int64_t message(SQLiteCells cells) { return insert("ZWAMESSAGE", std::move(cells)); }
    std::int64_t member(SQLiteCells cells) { return insert("ZWAGROUPMEMBER", std::move(cells)); }
    std::int64_t pushName(SQLiteCells cells) {
        return insert("ZWAPROFILEPUSHNAME", std::move(cells));
    }
    // A media item, then the message that points to it.
    std::int64_t messageWithMedia(SQLiteCells messageCells, SQLiteCells mediaCells);

    void execute(std::string_view sql);
    // Closes the database; the builder cannot be used afterwards.
    void finish();

private:
    std::string spelled(std::string_view name) const;
    bool hasColumn(const std::string& table, const std::string& column) const;

    std::filesystem::path path_;
    ChatStorageSchema schema_;
    std::unique_ptr<SQLiteWriter> writer_;
    std::map<std::string, std::int64_t> nextPK_;
};

} // namespace vellumark::Fixtures
