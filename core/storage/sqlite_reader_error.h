// The failures of the database access layer. Cancellation is a case of its own, never a failure.
#pragma once

#include <filesystem>
#include <string>

namespace vellumark {

struct SQLiteReaderError {
    enum class Kind { fileNotFound, copyFailed, openFailed, prepareFailed, stepFailed, cancelled };

    Kind kind = Kind::openFailed;
    // fileNotFound: the path as the caller gave it. Kept as text so that equality stays a
    // constant expression for the fuzzing build's stand-in of std::expected.
    std::string path;
    // copyFailed, openFailed, prepareFailed, stepFailed.
    std::string message;
    // prepareFailed: the statement that did not compile.
    std::string sql;

    static SQLiteReaderError fileNotFound(std::filesystem::path path);
    static SQLiteReaderError copyFailed(std::string message);
    static SQLiteReaderError openFailed(std::string message);
    static SQLiteReaderError prepareFailed(std::string sql, std::string message);
    static SQLiteReaderError stepFailed(std::string message);
    static SQLiteReaderError cancelled();

    bool isCancellation() const { return kind == Kind::cancelled; }

    friend bool operator==(const SQLiteReaderError&, const SQLiteReaderError&) = default;
};

// The error's text form, which the layers above put into their own sentences.
std::string description(const SQLiteReaderError& error);

} // namespace vellumark
