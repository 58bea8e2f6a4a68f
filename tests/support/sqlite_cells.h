// Typed values written into SQLite tables through the C API, so that fixtures can hold exactly
// the storage class a test needs: NULL, integers, reals (infinite ones too), text (also text that
// is not UTF-8) and blobs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace vellumark::Fixtures {

struct SQLiteCell {
    enum class Kind { null, integer, real, text, blob };

    Kind kind = Kind::null;
    std::int64_t integer = 0;
    double real = 0.0;
    // The bytes of a text or blob, written as they are.
    std::string bytes;

    static SQLiteCell null() { return {}; }
    static SQLiteCell of(std::int64_t value) { return {Kind::integer, value, 0.0, {}}; }
    static SQLiteCell of(double value) { return {Kind::real, 0, value, {}}; }
    static SQLiteCell of(std::string_view value) {
        return {Kind::text, 0, 0.0, std::string(value)};
    }
    static SQLiteCell of(const char* value) { return of(std::string_view(value)); }
    static SQLiteCell blob(std::string_view bytes) {
        return {Kind::blob, 0, 0.0, std::string(bytes)};
    }
};

using SQLiteCells = std::vector<std::pair<std::string, SQLiteCell>>;

// A database file created (or opened) for writing; closed when the object goes.
class SQLiteWriter {
public:
    explicit SQLiteWriter(const std::filesystem::path& path);
    ~SQLiteWriter();
    SQLiteWriter(const SQLiteWriter&) = delete;
    SQLiteWriter& operator=(const SQLiteWriter&) = delete;

    // Both throw std::runtime_error with SQLite's message.
    void execute(std::string_view sql);
    void insert(std::string_view table, const SQLiteCells& cells);

private:
    sqlite3* db_ = nullptr;
};

} // namespace vellumark::Fixtures
