// Reading one merged conversation out of the open sources that hold it: every member chat, the
// copies merged, the group events merged, and the notes that say what could not be read; and the
// calls of a one-to-one conversation from the sources' call histories.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/expected.h"
#include "core/export_records/exhibit_pdf_renderer.h"
#include "core/library/library_error.h"
#include "core/library/library_merge.h"
#include "core/library/open_source.h"
#include "core/model/call.h"
#include "core/model/conversation.h"
#include "core/model/conversation_event.h"
#include "core/model/date_ranges.h"
#include "core/model/source_info.h"

namespace vellumark::LibraryReading {

// One chat of one open source, on which the caller holds a lease.
struct Member {
    std::shared_ptr<OpenSource> source;
    std::string chatID;
};

// A member source that a read had to leave out, described as far as it is known, and why.
using SourceNotRead = vellumark::SourceNotRead;

struct ConversationRead {
    MergedMessages merged;
    std::vector<std::string> notes;
    std::vector<ConversationEvent> events;
    std::vector<ConversationEvent> earlierEvents;
    // Member sources whose messages are not in `merged`; each has a note of its own first.
    std::vector<SourceNotRead> notRead;
};

struct CallsRead {
    std::vector<Call> calls;
    std::vector<std::string> notes;
    std::vector<LibraryError> failures;
    int readableSources = 0;
};

// "<label>: not read, so its messages are left out (<reason>)."
std::string notReadNote(const SourceNotRead& source);
// Records the sources the read left out, their notes before every other note.
void noteSourcesNotRead(ConversationRead& read, std::vector<SourceNotRead> notRead);

// Gives back the lease of each member, once per member.
void releaseMembers(const std::vector<Member>& members);

// No partial result: the first member that cannot be read ends the read with its error.
Expected<ConversationRead, LibraryError> readConversation(const std::vector<Member>& members,
                                                          const std::optional<DayRange>& range,
                                                          std::stop_token stop = {});
std::vector<ConversationEvent>
mergeEvents(const std::vector<std::vector<ConversationEvent>>& lists);
// Never fails as a whole: each source's failure is one entry of `failures` and one note.
CallsRead readCalls(const std::vector<std::shared_ptr<OpenSource>>& sources,
                    const Conversation& conversation, const std::optional<DayRange>& range,
                    std::stop_token stop = {});
std::vector<std::string> ambiguityNotes(const std::vector<Member>& members,
                                        const std::vector<Message>& messages,
                                        const std::vector<ConversationEvent>& events);
// One person, one label: every handle of the other people is shown in one form (the
// international number where the conversation has one) and, when it has no name of its own,
// takes the name that any copy or any member source's contacts give it.
void unifyHandles(const std::vector<Member>& members, std::vector<Message>& messages,
                  std::vector<ConversationEvent>& events,
                  std::vector<ConversationEvent>& earlierEvents);
// The key under which two copies of a group event are one.
std::string eventKey(const ConversationEvent& event);

} // namespace vellumark::LibraryReading
