// Writing typed rows with prepared statements and bound values.
#include "tests/support/sqlite_cells.h"

#include <stdexcept>

#include <sqlite3.h>

namespace vellumark::Fixtures {
namespace {

// The message belongs to the connection's latest error, so this must run before another call on
// `db` replaces it.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// `index` counts from 1, as SQLite numbers its parameters.
void bind(sqlite3* db, sqlite3_stmt* statement, int index, const SQLiteCell& cell) {
    int rc = SQLITE_OK;
    switch (cell.kind) {
    case SQLiteCell::Kind::null:
        rc = sqlite3_bind_null(statement, index);
        break;
    case SQLiteCell::Kind::integer:
        rc = sqlite3_bind_int64(statement, index, cell.integer);
        break;
    case SQLiteCell::Kind::real:
        rc = sqlite3_bind_double(statement, index, cell.real);
        break;
    case SQLiteCell::Kind::text:
        // The explicit size keeps zero bytes inside the text, and SQLITE_TRANSIENT makes SQLite
        // take its own copy.
        rc = sqlite3_bind_text(statement, index, cell.bytes.data(),
                               static_cast<int>(cell.bytes.size()), SQLITE_TRANSIENT);
        break;
    case SQLiteCell::Kind::blob:
        // An empty std::string still gives a non-null pointer, so an empty blob is stored with
        // length zero and not as NULL.
        rc = sqlite3_bind_blob(statement, index, cell.bytes.data(),
                               static_cast<int>(cell.bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK)
        fail(db, "bind");
}

} // namespace

SQLiteWriter::SQLiteWriter(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and has to be
        // closed here, since the destructor does not run when the constructor throws. Without
        // memory for a handle, db_ is null.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close_v2(db_);
        throw std::runtime_error("open " + path.string() + ": " + message);
    }
}

SQLiteWriter::~SQLiteWriter() {
    sqlite3_close_v2(db_);
}

void SQLiteWriter::execute(std::string_view sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        // SQLite allocated the message, so it goes back through sqlite3_free, after the text was
        // copied.
        sqlite3_free(message);
        throw std::runtime_error(text + " in: " + std::string(sql));
    }
}

void SQLiteWriter::insert(std::string_view table, const SQLiteCells& cells) {
    std::string names;
    std::string places;
    // Cells "a" and "b" give "(a, b) VALUES (?, ?)". Table and column names enter the SQL as
    // written, without quoting; only values are bound. No cells at all gives a syntax error,
    // thrown by the prepare step.
    for (const auto& [name, cell] : cells) {
        names += (names.empty() ? "" : ", ") + name;
        places += places.empty() ? "?" : ", ?";
    }
    std::string sql =
        "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + places + ")";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        fail(db_, sql);
    int index = 1;
    try {
        // Walks the cells in the same order as the loop above, so each value meets its own column.
        for (const auto& [name, cell] : cells)
            bind(db_, statement, index++, cell);
    } catch (...) {
        // The statement must be released before the exception leaves, since nothing else owns it.
        sqlite3_finalize(statement);
        throw;
    }
    int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    // An INSERT without RETURNING yields no row, so SQLITE_DONE is the one good result. Finalizing
    // reports the step's error again, so its message is still there for fail.
    if (rc != SQLITE_DONE)
        fail(db_, sql);
}

} // namespace vellumark::Fixtures
