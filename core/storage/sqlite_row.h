// One result row, read by column name without regard to case. A name the statement does not
// have reads like a NULL value, so readers of databases we do not own never fail on a missing
// column. A row is valid only during the row body it is given to.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3_stmt;

namespace vellumark {

class SQLiteRow {
public:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept {
            return std::hash<std::string_view>{}(name);
        }
    };
    // Lower-cased result column name to column index; the first of equal names wins.
    using IndexByName = std::unordered_map<std::string, int, NameHash, std::equal_to<>>;

    // SQLite's storage classes.
    static constexpr int integerType = 1;
    static constexpr int realType = 2;
    static constexpr int textType = 3;
    static constexpr int blobType = 4;
    static constexpr int nullType = 5;

    SQLiteRow(sqlite3_stmt* statement, const IndexByName& indexByName)
        : statement_(statement), indexByName_(&indexByName) {}

    static IndexByName makeIndexByName(sqlite3_stmt* statement);

    sqlite3_stmt* statement() const { return statement_; }
    const IndexByName& indexByName() const { return *indexByName_; }

    std::optional<int> columnIndex(std::string_view name) const;
    // 5 (NULL) for a column the statement does not have.
    int columnType(std::string_view name) const;
    bool isNull(std::string_view name) const;
    std::optional<std::int64_t> int64(std::string_view name) const;
    std::optional<double> doubleValue(std::string_view name) const;
    // Only an integer or real value: text or a blob is no number, where doubleValue would read
    // it as 0 or whatever digits it starts with.
    std::optional<double> number(std::string_view name) const;
    // False for 0, NULL and a missing column.
    bool boolValue(std::string_view name) const;
    // Empty, not absent, for a zero-length value.
    std::optional<std::vector<std::uint8_t>> blob(std::string_view name) const;
    // A blob must be valid UTF-8; other values are read as text with bad sequences repaired.
    std::optional<std::string> string(std::string_view name) const;
    // Never absent for a present value: every bad sequence becomes U+FFFD.
    std::optional<std::string> repairedString(std::string_view name) const;

private:
    // The column index when the column exists and its value is not NULL.
    std::optional<int> presentColumn(std::string_view name) const;

    sqlite3_stmt* statement_;
    const IndexByName* indexByName_;
};

} // namespace vellumark
