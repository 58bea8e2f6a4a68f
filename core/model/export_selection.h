// What one export covers: the conversation, its messages in export order and its calls.
#pragma once

#include <vector>

#include "core/model/conversation.h"
#include "core/model/message.h"

namespace vellumark {

struct ExportSelection {
    Conversation conversation;
    std::vector<Message> messages;
    // Empty means no calls section.
    std::vector<Call> calls;
};

} // namespace vellumark
