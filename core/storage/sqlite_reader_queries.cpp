// Statement runners and schema probes of the database access layer.
#include "core/base/casing.h"
#include "core/storage/detail/storage_detail.h"
#include "core/storage/sqlite_reader.h"

namespace vellumark {

// Answers small questions about an open database: whether a query has rows, one integer, which
// tables exist and which columns a table has. Everything goes through forEachRow, so the query
// guard and the stop token apply here too. The name probes gather lower-cased names into a set and
// compare in memory, and column names are kept in columnCache_ by table. columnExpression builds
// on that cache, so that a query can be written for databases that lack a column.
Expected<bool, SQLiteReaderError> SQLiteReader::hasRows(std::string_view sql,
                                                        const std::vector<SQLiteValue>& values,
                                                        std::stop_token stop) {
    bool found = false;
    // The body returns nothing, so the statement runs to its end; a failure after the first row
    // still comes back as an error and not as true.
    VELLUMARK_TRY(forEachRow(
        sql, values, [&](const SQLiteRow&) { found = true; }, std::move(stop)));
    return found;
}

Expected<std::optional<std::int64_t>, SQLiteReaderError>
SQLiteReader::intColumnN(std::string_view sql, const std::vector<SQLiteValue>& values,
                         std::stop_token stop) {
    std::optional<std::int64_t> value;
    // Each row overwrites the value, so rows 5 and then NULL leave it absent.
    VELLUMARK_TRY(forEachRow(
        sql, values, [&](const SQLiteRow& row) { value = row.int64("n"); }, std::move(stop)));
    return value;
}

Expected<bool, SQLiteReaderError> SQLiteReader::tableExists(std::string_view table,
                                                            std::stop_token stop) {
    // The name is bound and needs no quoting. Views are left out by the type test, and NOCASE
    // folds only the ASCII letters.
    return hasRows("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
                   {SQLiteValue::text(std::string(table))}, std::move(stop));
}

bool SQLiteReader::hasTable(std::string_view table, std::stop_token stop) {
    // A failed or cancelled probe also reads as false; callers that must tell these apart need
    // tableExists.
    return tableExists(table, std::move(stop)).value_or(false);
}

Expected<std::set<std::string>, SQLiteReaderError>
SQLiteReader::lowerCasedNames(std::string_view sql, std::stop_token stop) {
    std::set<std::string> names;
    auto ran = forEachRow(
        sql, {},
        [&](const SQLiteRow& row) {
            // A name that is NULL, or a blob that is not valid UTF-8, gives no string and is
            // skipped.
            if (auto name = row.string("name"))
                names.insert(Casing::lowercased(*name));
        },
        std::move(stop));
    if (!ran)
        return Unexpected(std::move(ran).error());
    return names;
}

Expected<std::vector<std::string>, SQLiteReaderError>
SQLiteReader::missingTables(const std::vector<std::string>& tables, std::stop_token stop) {
    VELLUMARK_TRY_ASSIGN(
        auto present,
        lowerCasedNames("SELECT name FROM sqlite_master WHERE type = 'table'", std::move(stop)));
    std::vector<std::string> missing;
    for (const std::string& table : tables) {
        // With a table "chat" present, asking for "Chat" and "Note" gives back only "Note",
        // spelled as asked; a name asked for twice is reported twice.
        if (!present.contains(Casing::lowercased(table)))
            missing.push_back(table);
    }
    return missing;
}

Expected<SQLiteReader::ColumnSet, SQLiteReaderError> SQLiteReader::columns(std::string_view table,
                                                                           std::stop_token stop) {
    // Lower-cased so that "Chat" and "chat" share one cache entry.
    std::string key = Casing::lowercased(table);
    if (auto cached = columnCache_.find(key); cached != columnCache_.end())
        return cached->second;

    std::string sql = "PRAGMA table_info(\"";
    for (char c : table) {
        sql.push_back(c);
        if (c == '"')
            sql.push_back('"');
    }
    sql += "\")";
    auto probed = lowerCasedNames(sql, std::move(stop));
    if (probed) {
        columnCache_.emplace(std::move(key), *probed);
        return std::move(*probed);
    }
    // Remembering a failed probe would read every optional column of the table as NULL for the
    // life of the reader; only a probe that ran to its end is kept.
    if (probed.error().isCancellation())
        return Unexpected(std::move(probed).error());
    return ColumnSet{};
}

Expected<std::string, SQLiteReaderError>
SQLiteReader::columnExpression(std::string_view column, std::string_view table,
                               std::string_view alias, std::optional<std::string_view> outputName,
                               std::stop_token stop) {
    VELLUMARK_TRY_ASSIGN(auto tableColumns, columns(table, std::move(stop)));
    std::string output(outputName.value_or(column));
    // Column "text" with alias "m" gives "m.text AS text", or "NULL AS text" when the table lacks
    // it, so the result has the output name either way. The names go into the SQL unquoted and
    // must be valid there as written.
    if (tableColumns.contains(Casing::lowercased(column)))
        return std::string(alias) + "." + std::string(column) + " AS " + output;
    return "NULL AS " + output;
}

} // namespace vellumark
