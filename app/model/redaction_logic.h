// What the three kinds of redaction of a conversation (manual redactions, words redacted in
// chosen messages, words redacted everywhere) black out in each message, where the words occur,
// and the texts that report it. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/utf16.h"
#include "core/model/conversation_event.h"
#include "core/model/message.h"
#include "core/model/redaction.h"

namespace vellumark::RedactionLogic {

// Occurrences of one word, by place.
struct Hits {
    std::int64_t text = 0;
    std::int64_t earlierVersions = 0;
    std::int64_t reactions = 0;
    // Attachments whose file name contains the word, one per attachment.
    std::int64_t attachmentNames = 0;
    std::int64_t groupEvents = 0;

    std::int64_t total() const {
        return text + earlierVersions + reactions + attachmentNames + groupEvents;
    }
    Hits& operator+=(const Hits& other);
    friend bool operator==(const Hits&, const Hits&) = default;
};

struct Segment {
    std::string text;
    bool redacted = false;
    friend bool operator==(const Segment&, const Segment&) = default;
};

struct TermCount {
    std::unordered_map<std::string, Redaction> redactions;
    // One entry per distinct usable word, in the order of first appearance.
    std::vector<std::pair<std::string, Hits>> hits;
};

// Whether two words are the same word when case, diacritics and width are ignored.
bool sameWord(std::string_view a, std::string_view b);

std::optional<Redaction> effectiveRedaction(const Message& message,
                                            const std::optional<Redaction>& manual,
                                            const std::vector<std::string>& words,
                                            const std::vector<std::string>& terms);

Hits hits(std::string_view word, const Message& message);

std::vector<std::string> addingTerm(std::string_view word, std::vector<std::string> list);

// None when the stop token asked to stop: it is checked while the words are read, before each
// message and between the words' counts in the group events. Time grows with the number of words
// times the messages, never with the square of the words.
std::optional<TermCount> countTermHits(const std::vector<Message>& messages,
                                       const std::vector<ConversationEvent>& events,
                                       const std::vector<std::string>& terms,
                                       std::stop_token stop = {});

std::optional<std::vector<std::string>>
redactedEarlierVersions(const Message& message, const std::optional<Redaction>& redaction,
                        const std::vector<std::string>& furtherWords);

std::string hitsSummary(const Hits& hits);
std::string savedWordMessage(std::string_view word, const Hits& hits);

std::vector<Segment> segments(std::string_view text, std::vector<Utf16Range> ranges);
std::string plainText(std::string_view text, const std::vector<Utf16Range>& ranges);

} // namespace vellumark::RedactionLogic
