// The notes are shown to the user and written into an export, so their wording is fixed here.
#include "core/library/library_reading.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/library/conversation_index.h"
#include "core/library/library_error_mapping.h"
#include "core/model/handle_identity.h"

namespace vellumark::LibraryReading {
namespace {

const std::string& labelOf(const OpenSource& source) {
    return source.info().label;
}

// Per source, in order of first appearance.
struct SourceTotals {
    // A vector searched in order, so the notes built from it follow the order in which members
    // were read.
    std::vector<std::pair<const OpenSource*, std::int64_t>> entries;
    void add(const OpenSource* source, std::int64_t count) {
        // A count of zero leaves no entry and therefore no note. Two member chats of one source
        // with 2 and 3 such messages end up as a single entry of 5.
        if (count <= 0)
            return;
        for (auto& entry : entries) {
            if (entry.first == source) {
                entry.second += count;
                return;
            }
        }
        entries.emplace_back(source, count);
    }
};

// Compares sources by address, so two chats of one open source count once. The returned pointers
// own nothing and hold only as long as the members keep their sources alive.
std::vector<const OpenSource*> distinctSources(const std::vector<Member>& members) {
    std::vector<const OpenSource*> sources;
    for (const Member& member : members) {
        if (std::find(sources.begin(), sources.end(), member.source.get()) == sources.end())
            sources.push_back(member.source.get());
    }
    return sources;
}

// Rounds to the nearest whole number, halves away from zero: 59.5 becomes "60". The cast needs a
// finite value, which is why readCalls tests the duration before passing it here.
std::string roundedText(double seconds) {
    return std::to_string(static_cast<long long>(std::round(seconds)));
}

} // namespace

std::string notReadNote(const SourceNotRead& source) {
    return source.source.label + ": not read, so its messages are left out (" + source.reason +
           ").";
}

void noteSourcesNotRead(ConversationRead& read, std::vector<SourceNotRead> notRead) {
    // The notes are gathered first and inserted as one block, which keeps them in the order of
    // `notRead`; inserting each at the front would reverse them.
    std::vector<std::string> notes;
    for (const SourceNotRead& source : notRead)
        notes.push_back(notReadNote(source));
    read.notes.insert(read.notes.begin(), notes.begin(), notes.end());
    // Moved only now, because the loop above still reads the labels and reasons from it.
    read.notRead = std::move(notRead);
}

void releaseMembers(const std::vector<Member>& members) {
    for (const Member& member : members)
        member.source->releaseLease();
}

std::string eventKey(const ConversationEvent& event) {
    // A GUID settles identity alone; the date, people and title are compared only for events that
    // carry none.
    if (event.guid)
        return "g:" + *event.guid;
    // Each field is followed by its separator even when it is absent, so an event with only an
    // actor cannot get the key of one with only a target.
    const char separator = '\x1f';
    std::string key(rawValue(event.kind));
    key += separator;
    // Copies match when their times round to the same second: 99.6 and 100.4 both give 100, while
    // 100.4 and 100.6 give 100 and 101 and stay apart.
    key += roundedText(event.date.secondsSinceReferenceDate());
    key += separator;
    // The user's own handle may differ from source to source, so it is left out of the key in
    // favour of a fixed word. Other people are compared by canonical handle, which lets two
    // spellings of one number match.
    if (event.actor)
        key +=
            event.actor->isMe ? std::string("me") : HandleIdentity::canonical(event.actor->handle);
    key += separator;
    if (event.target)
        key += HandleIdentity::canonical(event.target->handle);
    key += separator;
    if (event.newTitle)
        key += *event.newTitle;
    return key;
}

std::vector<ConversationEvent>
mergeEvents(const std::vector<std::vector<ConversationEvent>>& lists) {
    std::unordered_set<std::string> seen;
    std::vector<ConversationEvent> kept;
    for (const auto& list : lists) {
        for (const ConversationEvent& event : list) {
            // The first copy of an event is kept whole and later ones are dropped without
            // combining fields, so the order of the lists decides which source's version is shown.
            if (seen.insert(eventKey(event)).second)
                kept.push_back(event);
        }
    }
    // The lists were appended one after another, so the result needs sorting by date. The stable
    // sort leaves events of the same instant in list order.
    std::stable_sort(
        kept.begin(), kept.end(),
        [](const ConversationEvent& a, const ConversationEvent& b) { return a.date < b.date; });
    return kept;
}

std::vector<std::string> ambiguityNotes(const std::vector<Member>& members,
                                        const std::vector<Message>& messages,
                                        const std::vector<ConversationEvent>& events) {
    // Only sources that can list every name for a handle can tell that it is ambiguous; without
    // one there is nothing to ask and the result is empty.
    std::vector<const OpenSource*> withNames;
    for (const OpenSource* source : distinctSources(members)) {
        if (source->contactNames)
            withNames.push_back(source);
    }
    std::vector<std::string> notes;
    if (withNames.empty())
        return notes;
    std::vector<std::string> handles;
    std::unordered_set<std::string> seen;
    // Each spelling is made canonical once, however many messages carry it.
    std::unordered_set<std::string> spellings;
    // Gathers each unnamed person once, under the first spelling met. `spellings` spares the
    // canonical form for repeated text, and `seen` then drops a different spelling of a handle
    // already listed.
    auto collect = [&](const Participant& participant) {
        if (participant.isMe || participant.displayName)
            return;
        if (!spellings.insert(participant.handle).second)
            return;
        if (seen.insert(HandleIdentity::canonical(participant.handle)).second)
            handles.push_back(participant.handle);
    };
    for (const Message& message : messages) {
        if (!message.isFromMe)
            collect(message.sender);
    }
    for (const ConversationEvent& event : events) {
        if (event.actor)
            collect(*event.actor);
        if (event.target)
            collect(*event.target);
    }
    for (const OpenSource* source : withNames) {
        for (const std::string& handle : handles) {
            std::vector<std::string> names = source->contactNames(handle);
            // One name is a plain match and none is an unknown handle; only two or more leave open
            // who is meant.
            if (names.size() >= 2)
                notes.push_back(labelOf(*source) + ": " +
                                LibraryText::ambiguousContactNote(handle, names) + ".");
        }
    }
    return notes;
}

void unifyHandles(const std::vector<Member>& members, std::vector<Message>& messages,
                  std::vector<ConversationEvent>& events,
                  std::vector<ConversationEvent>& earlierEvents) {
    // Every participant of someone else, in the order a reader meets them.
    std::vector<Participant*> people;
    // The pointers lead to elements inside the callers' vectors, so none of the three may gain,
    // lose or move elements until the last loop has written through them.
    for (Message& message : messages) {
        if (!message.isFromMe && !message.sender.isMe)
            people.push_back(&message.sender);
    }
    for (auto* list : {&events, &earlierEvents}) {
        for (ConversationEvent& event : *list) {
            if (event.actor && !event.actor->isMe)
                people.push_back(&*event.actor);
            if (event.target && !event.target->isMe)
                people.push_back(&*event.target);
        }
    }
    if (people.empty())
        return;

    // Kept in member order, which later decides whose contacts are asked first for a name.
    std::vector<std::shared_ptr<OpenSource>> sources;
    for (const Member& member : members) {
        if (std::find(sources.begin(), sources.end(), member.source) == sources.end())
            sources.push_back(member.source);
    }
    // Each spelling is made canonical once, however many messages carry it.
    std::unordered_map<std::string, std::string> keyOf;
    std::vector<std::string> spellings;
    for (const Participant* person : people) {
        // The empty value is a placeholder; the real key is filled in once the canonicalizer has
        // been built from all the spellings.
        if (keyOf.emplace(person->handle, std::string()).second)
            spellings.push_back(person->handle);
    }
    HandleIdentity::Canonicalizer canonicalizer(
        spellings, ConversationIndexing::makeHandleCanonicalizer(sources));
    struct Person {
        std::string shown;
        std::optional<std::string> name;
    };
    std::unordered_map<std::string, Person> byKey;
    for (const std::string& spelling : spellings) {
        std::string key = canonicalizer.key(spelling);
        keyOf[spelling] = key;
        // A handle without a key gets no entry in `byKey`, so the last loop finds nothing for it
        // and leaves that participant as it was.
        if (key.empty())
            continue;
        // An international number is the one form every spelling of it can show; any other
        // handle shows as first written.
        std::string shown =
            key.starts_with('+') && HandleIdentity::isPhoneLike(key) ? key : spelling;
        // emplace keeps an existing entry, so when several spellings share a key the first one met
        // decides what is shown.
        byKey.emplace(key, Person{std::move(shown), std::nullopt});
    }
    for (const Participant* person : people) {
        const std::string& key = keyOf[person->handle];
        if (person->displayName && !person->displayName->empty() && !key.empty()) {
            // The entry exists already, since every key that is not empty was added in the loop
            // above. The first name found wins, in the order messages, events, earlier events.
            Person& found = byKey[key];
            if (!found.name)
                found.name = person->displayName;
        }
    }
    // Contacts are asked only about people whom no copy named. The sources are tried in member
    // order until one gives a name, so the map's own order has no effect on the result.
    for (auto& [key, person] : byKey) {
        for (const auto& source : sources) {
            if (person.name)
                break;
            if (source->contactLookup)
                person.name = source->contactLookup(person.shown);
        }
    }
    for (Participant* person : people) {
        auto found = byKey.find(keyOf[person->handle]);
        if (found == byKey.end())
            continue;
        person->handle = found->second.shown;
        // A name the participant already carries stays; only a missing or empty one is filled in.
        if (!person->displayName || person->displayName->empty())
            person->displayName = found->second.name;
    }
}

Expected<ConversationRead, LibraryError> readConversation(const std::vector<Member>& members,
                                                          const std::optional<DayRange>& range,
                                                          std::stop_token stop) {
    std::vector<std::vector<Message>> messageLists;
    std::vector<std::vector<ConversationEvent>> eventLists;
    std::vector<std::vector<ConversationEvent>> earlierLists;
    SourceTotals undated;
    SourceTotals oversized;
    for (const Member& member : members) {
        // Checked before each chat, so a cancelled read does not start on the next source; the
        // same token is handed to readChat to end a read under way.
        if (stop.stop_requested())
            return Unexpected(LibraryError::of(LibraryError::Kind::cancelled));
        auto contents = member.source->readChat(member.chatID, range, stop);
        if (!contents)
            return Unexpected(std::move(contents).error());
        messageLists.push_back(std::move(contents->messages));
        eventLists.push_back(std::move(contents->events));
        earlierLists.push_back(std::move(contents->earlierEvents));
        undated.add(member.source.get(), contents->undated);
        oversized.add(member.source.get(), contents->oversized);
    }

    ConversationRead read;
    // Issues belong to a source, not to a chat, so a source with two member chats reports them
    // once. The order here fixes the order of the notes: source issues, undated messages,
    // oversized data, ambiguous names.
    for (const OpenSource* source : distinctSources(members)) {
        for (const std::string& issue : sourceReadIssues(*source))
            read.notes.push_back(labelOf(*source) + ": " + issue);
    }
    for (const auto& [source, count] : undated.entries)
        read.notes.push_back(labelOf(*source) + ": " + std::to_string(count) +
                             " message(s) of this conversation have no readable date (missing or "
                             "damaged) and are not included.");
    for (const auto& [source, count] : oversized.entries)
        read.notes.push_back(labelOf(*source) + ": " + std::to_string(count) +
                             " message(s) of this conversation have stored data over 64 MB "
                             "(formatted text or earlier versions) that was not read.");

    // Hands the lists over so that their memory can be freed during the merge; `messageLists` must
    // not be used after this. Cancellation is the one way it fails.
    auto merged = LibraryMerge::mergeMessages(std::move(messageLists), stop);
    if (!merged)
        return Unexpected(LibraryError::of(LibraryError::Kind::cancelled));
    read.merged = std::move(*merged);
    read.events = mergeEvents(eventLists);
    // Has to run before unifyHandles, which fills in missing names: a handle that one contact name
    // had been chosen for would no longer count as unnamed, and its note would be lost.
    std::vector<std::string> ambiguous = ambiguityNotes(members, read.merged.messages, read.events);
    read.notes.insert(read.notes.end(), ambiguous.begin(), ambiguous.end());
    read.earlierEvents = mergeEvents(earlierLists);
    unifyHandles(members, read.merged.messages, read.events, read.earlierEvents);
    return read;
}

CallsRead readCalls(const std::vector<std::shared_ptr<OpenSource>>& sources,
                    const Conversation& conversation, const std::optional<DayRange>& range,
                    std::stop_token stop) {
    CallsRead read;
    std::vector<Participant> others = ConversationIndexing::otherParticipants(conversation);
    // Calls are matched to one person's handle, so a group, or a conversation without exactly one
    // other participant, gets an empty result rather than an error.
    if (conversation.isGroup || others.size() != 1)
        return read;
    const Participant& other = others.front();
    // `code` is a view into this string, which therefore has to stay alive and unchanged through
    // the loop below.
    std::optional<std::string> callingCode = ConversationIndexing::makeHandleCanonicalizer(sources);
    std::optional<std::string_view> code =
        callingCode ? std::optional<std::string_view>(*callingCode) : std::nullopt;

    std::int64_t skipped = 0;
    std::int64_t damaged = 0;
    std::unordered_set<std::string> keys;
    for (const auto& source : sources) {
        // A source without a call history is no failure, and it is not counted in
        // `readableSources` either.
        if (!source->callHistoryURL)
            continue;
        auto calls = source->readCallHistory(range, stop);
        if (!calls) {
            read.failures.push_back(calls.error());
            read.notes.push_back(labelOf(*source) + ": " +
                                 std::string(LibraryText::callsUnavailable) + ".");
            continue;
        }
        // Added before calls are matched to the person, so both totals cover the call histories as
        // read and not just this conversation.
        skipped += calls->skippedRecords;
        damaged += calls->invalidDurations;
        ++read.readableSources;
        for (Call& call : calls->calls) {
            // A handle with an empty canonical form, such as a blank one, identifies nobody, so it
            // is ruled out before the comparison.
            if (HandleIdentity::canonical(call.participant.handle).empty() ||
                !HandleIdentity::sameHandle(call.participant.handle, other.handle, code))
                continue;
            // Two records are one call when start second, rounded duration and direction agree: a
            // start of 1000.4 lasting 59.7 seconds gives "1000|60|" and the direction. A duration
            // that is not finite becomes "-1", since it cannot be rounded.
            std::string key =
                roundedText(call.date.unixSeconds()) + "|" +
                (std::isfinite(call.duration) ? roundedText(call.duration) : std::string("-1")) +
                "|" + std::string(rawValue(call.direction));
            // The copy from the earlier source stays, so the order of `sources` decides which
            // record is shown.
            if (!keys.insert(key).second)
                continue;
            // The match by handle has shown who this is, so a call without a name takes the one
            // the conversation uses.
            if (!call.participant.displayName)
                call.participant.displayName = other.displayName;
            read.calls.push_back(std::move(call));
        }
    }
    if (skipped >= 1)
        read.notes.push_back(std::to_string(skipped) +
                             " call record(s) in the call history have a missing or damaged date "
                             "and are not included.");
    if (damaged > 0)
        read.notes.push_back(std::to_string(damaged) +
                             " call(s) with a damaged duration are shown with a duration of 0.");
    std::stable_sort(read.calls.begin(), read.calls.end(),
                     [](const Call& a, const Call& b) { return a.date < b.date; });
    return read;
}

} // namespace vellumark::LibraryReading
