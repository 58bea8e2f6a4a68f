// The sentences of the chat database's failures.
#include "core/whatsapp/whatsapp_chat_store_error.h"

#include <utility>

namespace vellumark {

WhatsAppChatStoreError WhatsAppChatStoreError::notReadable(std::string detail) {
    return {Kind::notReadable, std::move(detail), {}};
}

WhatsAppChatStoreError WhatsAppChatStoreError::fromDatabase(SQLiteReaderError error) {
    if (error.isCancellation())
        return cancelled();
    return {Kind::database, {}, std::move(error)};
}

std::string description(const WhatsAppChatStoreError& error) {
    switch (error.kind) {
    case WhatsAppChatStoreError::Kind::notReadable:
        return error.detail;
    case WhatsAppChatStoreError::Kind::database:
        return description(error.database);
    case WhatsAppChatStoreError::Kind::cancelled:
        break;
    }
    return "Reading WhatsApp's chat database was cancelled.";
}

} // namespace vellumark
