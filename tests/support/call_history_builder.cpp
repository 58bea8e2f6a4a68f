// Call-history fixtures.
#include "tests/support/call_history_builder.h"

#include <utility>

namespace vellumark::Fixtures {

// Builds a call-history database from rows gathered in memory. call() makes a row with a value for
// each column listed here and hands it to record(), which also accepts partial rows; write() then
// creates the tables and inserts the rows in the order added. The constructor fixes the table's
// columns, so the same calls can be written to a table that lacks some of them.
std::vector<std::string> CallHistoryBuilder::allColumns() {
    return {"Z_PK",      "ZUNIQUE_ID", "ZDATE",     "ZDURATION",        "ZORIGINATED",
            "ZANSWERED", "ZADDRESS",   "ZCALLTYPE", "ZSERVICE_PROVIDER"};
}

CallHistoryBuilder::CallHistoryBuilder(std::vector<std::string> columns)
    : columns_(std::move(columns)) {}

CallHistoryBuilder& CallHistoryBuilder::withoutCallTable() {
    hasCallTable_ = false;
    return *this;
}

CallHistoryBuilder& CallHistoryBuilder::record(SQLiteCells cells) {
    records_.push_back(std::move(cells));
    return *this;
}

// The unique ID comes from the key, so key 7 gives U-7; the two flags are stored as 0 or 1.
CallHistoryBuilder& CallHistoryBuilder::call(std::int64_t key, double date, double duration,
                                             bool originated, bool answered, std::string address) {
    return record({{"Z_PK", SQLiteCell::of(key)},
                   {"ZUNIQUE_ID", SQLiteCell::of("U-" + std::to_string(key))},
                   {"ZDATE", SQLiteCell::of(date)},
                   {"ZDURATION", SQLiteCell::of(duration)},
                   {"ZORIGINATED", SQLiteCell::of(std::int64_t{originated})},
                   {"ZANSWERED", SQLiteCell::of(std::int64_t{answered})},
                   {"ZADDRESS", SQLiteCell::of(address)},
                   {"ZCALLTYPE", SQLiteCell::of(std::int64_t{1})},
                   {"ZSERVICE_PROVIDER", SQLiteCell::of("com.apple.Telephony")}});
}

void CallHistoryBuilder::write(const std::filesystem::path& file) const {
    SQLiteWriter writer(file);
    writer.execute("CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR)");
    if (!hasCallTable_)
        return;
    std::string definition;
    for (const std::string& column : columns_) {
        definition += definition.empty() ? "" : ", ";
        // The other columns have no declared type, so SQLite keeps each value in the type it was
        // given.
        definition += column == "Z_PK" ? "Z_PK INTEGER PRIMARY KEY" : column;
    }
    writer.execute("CREATE TABLE ZCALLRECORD (" + definition + ")");
    for (const SQLiteCells& cells : records_) {
        // Cells for columns the table lacks are dropped, as naming them would make the insert
        // fail.
        SQLiteCells present;
        for (const auto& cell : cells) {
            for (const std::string& column : columns_) {
                if (column == cell.first)
                    present.push_back(cell);
            }
        }
        // An INSERT cannot have an empty column list, so the row is made from defaults.
        if (present.empty())
            writer.execute("INSERT INTO ZCALLRECORD DEFAULT VALUES");
        else
            writer.insert("ZCALLRECORD", present);
    }
}

} // namespace vellumark::Fixtures
