// Why a Messages database could not be used: its schema is not one we can read, or opening it
// failed in the access layer, or the system refused the file (the user has to grant access).
#pragma once

#include <filesystem>
#include <string>

#include "core/storage/sqlite_reader_error.h"

namespace vellumark {

struct MessagesDatabaseError {
    enum class Kind { notAMessagesDatabase };

    Kind kind = Kind::notAMessagesDatabase;
    // Why the file is not a Messages database, as a lower-case fragment.
    std::string detail;

    static MessagesDatabaseError notAMessagesDatabase(std::string detail);

    friend bool operator==(const MessagesDatabaseError& lhs, const MessagesDatabaseError& rhs) {
        return lhs.detail == rhs.detail;
    }
};

// "Not a readable Messages database: " followed by the detail.
std::string description(const MessagesDatabaseError& error);

// The failure of opening a Messages database.
struct MessagesOpenError {
    enum class Kind {
        // The access layer failed (missing file, failed copy or open, a query, cancellation).
        database,
        // The schema check refused the file.
        notAMessagesDatabase,
        // The system refused to let us read the file (EACCES or EPERM): access must be granted.
        accessDenied,
    };

    Kind kind = Kind::database;
    // database and accessDenied: the access layer's error.
    SQLiteReaderError database;
    // notAMessagesDatabase.
    MessagesDatabaseError schema;

    MessagesOpenError() = default;
    // A failure of the access layer keeps its case, cancellation included.
    MessagesOpenError(SQLiteReaderError error) : database(std::move(error)) {}

    static MessagesOpenError fromDatabase(SQLiteReaderError error);
    static MessagesOpenError fromSchema(MessagesDatabaseError error);
    static MessagesOpenError accessDeniedBy(SQLiteReaderError error);

    bool isCancellation() const { return kind == Kind::database && database.isCancellation(); }

    friend bool operator==(const MessagesOpenError&, const MessagesOpenError&) = default;
};

// The text of the underlying error.
std::string description(const MessagesOpenError& error);

} // namespace vellumark
