// WhatsApp chat databases built table by table through the SQLite API.
#include "tests/support/chat_storage_builder.h"

#include <algorithm>
#include <stdexcept>

namespace vellumark::Fixtures {

namespace {

// The tables and columns the reader knows, with their declared types, in order.
const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& fullSchema() {
    // SQLite derives affinity from these names: VARCHAR stores numbers as text, TIMESTAMP turns
    // numeric text into a number, and BLOB values stay as they are. Z_PK is a plain INTEGER, not a
    // primary key, so NULL and duplicate keys are accepted.
    static const std::map<std::string, std::vector<std::pair<std::string, std::string>>> schema{
        {"ZWACHATSESSION",
         {{"Z_PK", "INTEGER"},
          {"Z_ENT", "INTEGER"},
          {"ZCONTACTJID", "VARCHAR"},
          {"ZPARTNERNAME", "VARCHAR"},
          {"ZSESSIONTYPE", "INTEGER"},
          {"ZGROUPINFO", "INTEGER"},
          {"ZREMOVED", "INTEGER"},
          {"ZLASTMESSAGEDATE", "TIMESTAMP"}}},
        {"ZWAMESSAGE",
         {{"Z_PK", "INTEGER"},
          {"Z_ENT", "INTEGER"},
          {"ZCHATSESSION", "INTEGER"},
          {"ZISFROMME", "INTEGER"},
          {"ZMESSAGEDATE", "TIMESTAMP"},
          {"ZSENTDATE", "TIMESTAMP"},
          {"ZTEXT", "VARCHAR"},
          {"ZMESSAGETYPE", "INTEGER"},
          {"ZGROUPEVENTTYPE", "INTEGER"},
          {"ZGROUPMEMBER", "INTEGER"},
          {"ZMEDIAITEM", "INTEGER"},
          {"ZSTANZAID", "VARCHAR"},
          {"ZFROMJID", "VARCHAR"},
          {"ZTOJID", "VARCHAR"},
          {"ZPUSHNAME", "VARCHAR"},
          {"ZPARENTMESSAGE", "INTEGER"}}},
        {"ZWAMEDIAITEM",
         {{"Z_PK", "INTEGER"},
          {"ZMESSAGE", "INTEGER"},
          {"ZMEDIALOCALPATH", "VARCHAR"},
          {"ZVCARDSTRING", "VARCHAR"},
          {"ZVCARDNAME", "VARCHAR"},
          {"ZTITLE", "VARCHAR"},
          {"ZFILESIZE", "INTEGER"},
          {"ZLATITUDE", "FLOAT"},
          {"ZLONGITUDE", "FLOAT"}}},
        {"ZWAGROUPMEMBER",
         {{"Z_PK", "INTEGER"},
          {"ZCHATSESSION", "INTEGER"},
          {"ZMEMBERJID", "VARCHAR"},
          {"ZCONTACTNAME", "VARCHAR"},
          {"ZFIRSTNAME", "VARCHAR"}}},
        {"ZWAPROFILEPUSHNAME",
         {{"Z_PK", "INTEGER"}, {"ZJID", "VARCHAR"}, {"ZPUSHNAME", "VARCHAR"}}},
    };
    return schema;
}

} // namespace

ChatStorageBuilder::ChatStorageBuilder(std::filesystem::path path, ChatStorageSchema schema)
    : path_(std::move(path)), schema_(std::move(schema)) {
    // Starting from a new file keeps earlier tables and rows out of the fixture.
    if (std::filesystem::exists(path_))
        throw std::runtime_error("fixture exists already: " + path_.string());
    writer_ = std::make_unique<SQLiteWriter>(path_);
    for (const auto& [table, columns] : fullSchema()) {
        if (schema_.omittedTables.contains(table))
            continue;
        // Omissions are looked up under the schema's own spelling; only the SQL text uses the
        // lower-case form.
        std::string sql = "CREATE TABLE " + spelled(table) + " (";
        // Still true after the loop when no column was written, which the check below relies on.
        bool first = true;
        for (const auto& [column, type] : columns) {
            if (!hasColumn(table, column))
                continue;
            sql += (first ? "" : ", ") + spelled(column) + " " + type;
            first = false;
        }
        // A table needs one column; a stand-in keeps it when every known one is left out.
        if (first)
            sql += "ZUNKNOWN INTEGER";
        writer_->execute(sql + ")");
    }
}

ChatStorageBuilder::~ChatStorageBuilder() = default;

// Changes ASCII capitals only, independent of the locale: "Z_PK" becomes "z_pk".
std::string ChatStorageBuilder::spelled(std::string_view name) const {
    std::string text(name);
    if (schema_.lowerCaseNames) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    }
    return text;
}

// Looks only at the omitted pairs. A column that the schema does not know counts as present, so
// insert passes it on to the writer.
bool ChatStorageBuilder::hasColumn(const std::string& table, const std::string& column) const {
    return !schema_.omittedColumns.contains({table, column});
}

// Settles the key first, then drops omitted columns, then spells the names. Unlike an omitted
// column, an omitted table is an error.
std::int64_t ChatStorageBuilder::insert(std::string_view table, SQLiteCells cells) {
    if (!writer_)
        throw std::runtime_error("the fixture is finished");
    std::string name(table);
    if (schema_.omittedTables.contains(name))
        throw std::runtime_error("table left out of this fixture: " + name);

    // Zero remains the result when the row gives a Z_PK that is not an integer, such as NULL; the
    // counter then stays put.
    std::int64_t pk = 0;
    auto given = std::find_if(cells.begin(), cells.end(),
                              [](const auto& cell) { return cell.first == "Z_PK"; });
    if (given == cells.end()) {
        // The map holds the highest number used so far and starts at 0, so a table's first
        // automatic key is 1.
        pk = ++nextPK_[name];
        cells.emplace_back("Z_PK", SQLiteCell::of(pk));
    } else if (given->second.kind == SQLiteCell::Kind::integer) {
        pk = given->second.integer;
        // After keys 1 and 2, a given 10 makes the next automatic key 11. A given 1 after that
        // leaves the counter at 10.
        nextPK_[name] = std::max(nextPK_[name], pk);
    }
    if (!hasColumn(name, "Z_PK"))
        pk = 0;

    SQLiteCells kept;
    for (auto& [column, cell] : cells) {
        // The test comes before the renaming, because omittedColumns holds the schema's spelling.
        if (hasColumn(name, column))
            kept.emplace_back(spelled(column), std::move(cell));
    }
    writer_->insert(spelled(name), kept);
    return pk;
}

// The media row goes first because the message needs its key. The message cells must not already
// name ZMEDIAITEM, or the column would appear twice. The media item's ZMESSAGE is not filled in.
std::int64_t ChatStorageBuilder::messageWithMedia(SQLiteCells messageCells,
                                                  SQLiteCells mediaCells) {
    std::int64_t media = insert("ZWAMEDIAITEM", std::move(mediaCells));
    messageCells.emplace_back("ZMEDIAITEM", SQLiteCell::of(media));
    return message(std::move(messageCells));
}

// Rows added through raw SQL do not move the key counters, so a later insert may repeat their
// Z_PK.
void ChatStorageBuilder::execute(std::string_view sql) {
    if (!writer_)
        throw std::runtime_error("the fixture is finished");
    writer_->execute(sql);
}

// Destroys the writer; insert and execute then throw, while path still works and a second call
// does nothing.
void ChatStorageBuilder::finish() {
    writer_.reset();
}

} // namespace vellumark::Fixtures
