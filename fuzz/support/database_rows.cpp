// Small integers get a one-byte form of their own: row numbers and flags are what joins rows and
// picks branches, and the fuzzer finds them far sooner in one byte than in eight.
#include "fuzz/support/database_rows.h"

#include <stdexcept>

namespace vellumark::Fuzzing {
namespace {

// These values are the kind bytes themselves: writeCell puts them out and readCell draws one below
// kindCount, so reordering them or inserting one changes what existing seeds decode to. kindCount
// is only the bound and must stay last.
enum CellKind : std::uint8_t { null, smallInteger, integer, real, text, blob, kindCount };

} // namespace

Fixtures::SQLiteCell readCell(ByteReader& reader) {
    using Fixtures::SQLiteCell;
    switch (reader.below(kindCount)) {
    case smallInteger:
        // The byte is taken as signed, so 0xFF gives -1 rather than 255, matching the range
        // writeCell puts in this form.
        return SQLiteCell::of(std::int64_t{static_cast<std::int8_t>(reader.byte())});
    case integer:
        return SQLiteCell::of(reader.i64());
    case real:
        return SQLiteCell::of(reader.real());
    case text:
        return SQLiteCell::of(std::string_view(reader.text()));
    case blob:
        return SQLiteCell::blob(reader.text());
    default:
        return SQLiteCell::null();
    }
}

void writeCell(ByteWriter& writer, const Fixtures::SQLiteCell& cell) {
    using Kind = Fixtures::SQLiteCell::Kind;
    switch (cell.kind) {
    case Kind::null:
        writer.byte(null);
        return;
    case Kind::integer:
        // Only what a signed byte holds takes the short form: -1 becomes the kind and 0xFF, while
        // 200 must go out in full, since its single byte would read back as -56.
        if (cell.integer >= -128 && cell.integer <= 127)
            writer.byte(smallInteger).byte(static_cast<std::uint8_t>(cell.integer));
        else
            writer.byte(integer).i64(cell.integer);
        return;
    case Kind::real:
        writer.byte(real).real(cell.real);
        return;
    case Kind::text:
        writer.byte(text).text(cell.bytes);
        return;
    case Kind::blob:
        writer.byte(blob).text(cell.bytes);
        return;
    }
}

std::vector<TableRows> readRows(ByteReader& reader, const std::vector<TableColumns>& schema) {
    std::vector<TableRows> tables;
    for (const TableColumns& table : schema) {
        TableRows rows{table.table, {}};
        // The bound is one past the maximum, so a full table of six rows can be drawn as well as
        // an empty one.
        std::size_t count = reader.below(maximumRowsPerTable + 1);
        for (std::size_t i = 0; i < count; ++i) {
            Fixtures::SQLiteCells cells;
            for (const std::string& column : table.columns) {
                Fixtures::SQLiteCell cell = readCell(reader);
                // The cell is already read when it is dropped, so the next column still starts at
                // its own bytes. A row whose cells are all NULL stays in the table as an empty
                // row.
                if (cell.kind != Fixtures::SQLiteCell::Kind::null)
                    cells.emplace_back(column, std::move(cell));
            }
            rows.rows.push_back(std::move(cells));
        }
        tables.push_back(std::move(rows));
    }
    return tables;
}

std::vector<std::uint8_t> writeRows(const std::vector<TableColumns>& schema,
                                    const NamedRows& named) {
    ByteWriter writer;
    for (const TableColumns& table : schema) {
        auto found = named.find(table.table);
        if (found == named.end()) {
            // readRows takes a count for every table of the schema, so a table without rows still
            // needs its zero; without it the next table's count would be taken for this one.
            writer.byte(0);
            continue;
        }
        // A larger count is one readRows never draws, and everything after it would be read out of
        // step.
        if (found->second.size() > maximumRowsPerTable)
            throw std::runtime_error("too many rows for a seed of " + table.table);
        writer.byte(static_cast<std::uint8_t>(found->second.size()));
        for (const auto& row : found->second) {
            // Cells go out in the schema's column order, not the map's sorted order, because
            // readRows tells columns apart by position alone.
            for (const std::string& column : table.columns) {
                auto cell = row.find(column);
                writeCell(writer, cell == row.end() ? Fixtures::SQLiteCell::null() : cell->second);
            }
        }
    }
    return writer.bytes();
}

} // namespace vellumark::Fuzzing
