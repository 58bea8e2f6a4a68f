// A call-history database (CallHistory.storedata) with its table ZCALLRECORD, written through the
// SQLite C API. Columns carry no declared type, so each value keeps exactly the storage class the
// test gives it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/sqlite_cells.h"

namespace vellumark::Fixtures {

class CallHistoryBuilder {
public:
    // Z_PK, ZUNIQUE_ID, ZDATE, ZDURATION, ZORIGINATED, ZANSWERED, ZADDRESS, ZCALLTYPE,
    // ZSERVICE_PROVIDER.
    static std::vector<std::string> allColumns();

    // ZCALLRECORD with these columns; Z_PK, when listed, is the integer primary key.
    explicit CallHistoryBuilder(std::vector<std::string> columns = allColumns());

    // A database with other tables only.
    CallHistoryBuilder& withoutCallTable();
    // One row; columns not named stay NULL.
    CallHistoryBuilder& record(SQLiteCells cells);
    // A well-formed call of the phone service.
    CallHistoryBuilder& call(std::int64_t key, double date, double duration, bool originated,
                             bool answered, std::string address);

    void write(const std::filesystem::path& file) const;

private:
    std::vector<std::string> columns_;
    bool hasCallTable_ = true;
    std::vector<SQLiteCells> records_;
};

} // namespace vellumark::Fixtures
