// Text forms of the database access layer's failures.
#include "core/storage/sqlite_reader_error.h"

namespace vellumark {

// Makes each kind of failure with just the fields that kind uses, the others left empty, and turns
// a failure into one line of text. The factories fill the struct by position as kind, path,
// message, sql, so the braces must follow the order of the struct's fields. description() then
// reads only the fields that the factory for that kind has filled.
SQLiteReaderError SQLiteReaderError::fileNotFound(std::filesystem::path path) {
    return {Kind::fileNotFound, path.string(), {}, {}};
}
SQLiteReaderError SQLiteReaderError::copyFailed(std::string message) {
    return {Kind::copyFailed, {}, std::move(message), {}};
}
SQLiteReaderError SQLiteReaderError::openFailed(std::string message) {
    return {Kind::openFailed, {}, std::move(message), {}};
}
SQLiteReaderError SQLiteReaderError::prepareFailed(std::string sql, std::string message) {
    // The arguments arrive as statement, then message, but the struct holds the message first, so
    // the two change places here.
    return {Kind::prepareFailed, {}, std::move(message), std::move(sql)};
}
SQLiteReaderError SQLiteReaderError::stepFailed(std::string message) {
    return {Kind::stepFailed, {}, std::move(message), {}};
}
SQLiteReaderError SQLiteReaderError::cancelled() {
    return {Kind::cancelled, {}, {}, {}};
}

std::string description(const SQLiteReaderError& error) {
    switch (error.kind) {
    case SQLiteReaderError::Kind::fileNotFound:
        return "Database not found: " + error.path;
    case SQLiteReaderError::Kind::copyFailed:
        return "Could not copy database: " + error.message;
    case SQLiteReaderError::Kind::openFailed:
        return "Could not open database: " + error.message;
    case SQLiteReaderError::Kind::prepareFailed:
        return "SQL error " + error.message + " in: " + error.sql;
    case SQLiteReaderError::Kind::stepFailed:
        return "SQL step failed: " + error.message;
    case SQLiteReaderError::Kind::cancelled:
        return "Cancelled";
    }
    // Reached only when kind holds a value outside the enumeration, since each named case returns
    // above.
    return "Database error";
}

} // namespace vellumark
