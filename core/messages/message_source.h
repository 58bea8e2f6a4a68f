// The reading interface of the Messages database's source: its description, its conversations,
// the messages of one of them in a date range and the calls it records. MessagesDBSource is its
// only implementation, and nothing reads through this type: the library holds the
// MessagesDBSource itself and reads a chat with its `chatContents`.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/date.h"
#include "core/base/expected.h"
#include "core/model/call.h"
#include "core/model/conversation.h"
#include "core/model/message.h"
#include "core/model/source_info.h"
#include "core/storage/sqlite_reader_error.h"

namespace vellumark {

class MessageSource {
public:
    virtual ~MessageSource() = default;

    virtual const SourceInfo& info() const = 0;
    virtual Expected<std::vector<Conversation>, SQLiteReaderError>
    conversations(std::stop_token stop = {}) = 0;
    // Both bounds are inclusive; an absent bound does not limit.
    virtual Expected<std::vector<Message>, SQLiteReaderError>
    messages(const std::string& chatGUID, std::optional<Date> lowerBound,
             std::optional<Date> upperBound, std::stop_token stop = {}) = 0;
    // Calls the source itself records beside its messages.
    virtual Expected<std::vector<Call>, SQLiteReaderError> calls(std::optional<Date> lowerBound,
                                                                 std::optional<Date> upperBound,
                                                                 std::stop_token stop = {}) = 0;
};

} // namespace vellumark
