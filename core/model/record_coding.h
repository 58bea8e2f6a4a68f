// The keyed JSON form of the model records: keys are the field names, absent optional fields are
// left out, enumerations are their raw texts and points in time are seconds since 2001-01-01.
// Reading takes the values as they stand: no initializer defaults, no limits applied.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/base/expected.h"
#include "core/model/call.h"
#include "core/model/conversation.h"
#include "core/model/conversation_event.h"
#include "core/model/exhibit_options.h"
#include "core/model/message.h"
#include "core/model/source_info.h"

namespace vellumark {

// Why a keyed record could not be read.
struct RecordDecodingError {
    enum class Kind {
        missingKey,
        wrongType,
        unknownRawValue,
    };

    Kind kind = Kind::wrongType;
    // Where the problem lies, e.g. "attachments[2].filename"; empty for the record itself.
    std::string path;

    friend bool operator==(const RecordDecodingError&, const RecordDecodingError&) = default;
};

std::string description(const RecordDecodingError& error);

namespace RecordCoding {

// The keyed form of Participant, SourceInfo, Attachment, MessageVersion, ReactionEvent, Message,
// ConversationEvent, Conversation, Call and ExhibitOptions, each instantiated where it is defined.
template <class Record> nlohmann::json encode(const Record& value);

// Specialized for each record above.
template <class Record> Expected<Record, RecordDecodingError> decode(const nlohmann::json& json);

} // namespace RecordCoding
} // namespace vellumark
