// Why WhatsApp's chat database in a backup could not be opened or read: the file is not a chat
// database we can read, a chat is unknown, a statement failed, or the caller cancelled.
#pragma once

#include <string>

#include "core/storage/sqlite_reader_error.h"

namespace vellumark {

struct WhatsAppChatStoreError {
    enum class Kind {
        // The file cannot be used, or the chat asked for does not exist.
        notReadable,
        // A statement of the access layer failed or timed out.
        database,
        // The caller's stop token ended the work; not a failure of the file.
        cancelled,
    };

    Kind kind = Kind::notReadable;
    // notReadable: a lower-case fragment such as "chat not found".
    std::string detail;
    // database: the access layer's error.
    SQLiteReaderError database;

    static WhatsAppChatStoreError notReadable(std::string detail);
    // A cancelled access-layer error becomes the cancelled case, so cancellation survives.
    static WhatsAppChatStoreError fromDatabase(SQLiteReaderError error);
    static WhatsAppChatStoreError cancelled() { return {Kind::cancelled, {}, {}}; }

    bool isCancellation() const { return kind == Kind::cancelled; }

    friend bool operator==(const WhatsAppChatStoreError&, const WhatsAppChatStoreError&) = default;
};

// The detail of notReadable, the access layer's text of database, or a sentence on cancellation.
std::string description(const WhatsAppChatStoreError& error);

} // namespace vellumark
