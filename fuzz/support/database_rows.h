// Rows of a database with a fixed schema, read from the fuzzer's bytes: for each table in order a
// row count, then each row's cells column by column, each cell a kind byte and its value. The
// writer side makes seeds from named cells by the same rules.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_bytes.h"
#include "tests/support/sqlite_cells.h"

namespace vellumark::Fuzzing {

struct TableColumns {
    std::string table;
    std::vector<std::string> columns;
};

// Enough rows to join chats, messages and attachments to each other, few enough that a run stays
// short.
inline constexpr std::size_t maximumRowsPerTable = 6;

struct TableRows {
    std::string table;
    std::vector<Fixtures::SQLiteCells> rows;
};

// Cells the bytes give NULL are left out of the row, so the column takes its default.
std::vector<TableRows> readRows(ByteReader& reader, const std::vector<TableColumns>& schema);

Fixtures::SQLiteCell readCell(ByteReader& reader);
void writeCell(ByteWriter& writer, const Fixtures::SQLiteCell& cell);

// Rows of named cells; a column a row does not name is written as NULL, a table the map lacks
// has no rows.
using NamedRows = std::map<std::string, std::vector<std::map<std::string, Fixtures::SQLiteCell>>>;
std::vector<std::uint8_t> writeRows(const std::vector<TableColumns>& schema, const NamedRows& rows);

} // namespace vellumark::Fuzzing
