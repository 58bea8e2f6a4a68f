// The Messages source: opening, the conversation list, the contents of one chat and the notes
// about the database.
#include "core/messages/messages_db_source.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <unordered_set>

#include <pwd.h>
#include <unistd.h>

#include "core/base/casing.h"
#include "core/base/page_advice.h"
#include "core/base/text_join.h"
#include "core/messages/detail/messages_detail.h"
#include "core/model/raw_value.h"
#include "core/model/source_kind.h"

namespace vellumark {

using Casing::asciiLowercased;
using TextParts::lastPathComponent;

namespace {

// Turns the rows of one database into conversations, messages and group events. open settles the
// attachment locator and the owner handle before it hands out an object; after that, calls that
// query the database hold lock_, and private helpers such as chatRecords expect it to be held.
// conversations and chatContents share the cached chat list. chatContents streams a chat's rows
// once, sends each to the reaction collector, an event list or the message list, then attaches
// reactions and finally sorts. messages and messagesWithUndatedCount wrap it and must not lock
// themselves, because lock_ is not recursive.
constexpr std::int64_t cancellationInterval = 1000;
// Messages reserved up front for a whole chat, at most (about 170 MB of records).
constexpr std::int64_t largestReservation = std::int64_t{1} << 18;

std::filesystem::path currentUserHome() {
    // An empty or relative HOME is ignored, so the result does not depend on the working
    // directory.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The strings of the password entry live in this buffer; the returned path copies the folder
    // name before the buffer goes away.
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr)
        return found->pw_dir;
    return "/";
}

// Absent and empty text count as the same here. Code that must tell them apart, such as the GUID
// test in chatContents, checks the optional directly.
bool isEmpty(const std::optional<std::string>& text) {
    return !text || text->empty();
}

} // namespace

// ownerHandle_ stays unset here; open fills it in after construction.
MessagesDBSource::MessagesDBSource(SourceInfo info, ContactLookup contactLookup,
                                   AttachmentLocator attachmentLocator,
                                   std::shared_ptr<MessagesDatabase> database)
    : info_(std::move(info)), contactLookup_(std::move(contactLookup)),
      attachmentLocator_(std::move(attachmentLocator)), database_(std::move(database)) {}

// Once the database is open, each failure below closes its reader before returning the error.
Expected<std::shared_ptr<MessagesDBSource>, MessagesOpenError>
MessagesDBSource::open(const std::filesystem::path& databaseURL, SourceInfo info,
                       ContactLookup contactLookup, AttachmentResolver attachmentResolver,
                       std::optional<std::string> ownerHandle, AttachmentLocator attachmentLocator,
                       bool openInPlace, std::stop_token stop) {
    // A locator that was passed in wins, and the resolver is then not used at all.
    if (!attachmentLocator) {
        AttachmentResolver resolver = attachmentResolver
                                          ? std::move(attachmentResolver)
                                          : makeAttachmentResolver(currentUserHome(), std::nullopt);
        // The lambda owns the resolver, because the source keeps calling it long after open has
        // returned.
        attachmentLocator = [resolver = std::move(resolver)](const std::string& storedPath) {
            return fileLocation(resolver, storedPath);
        };
    }

    VELLUMARK_TRY_ASSIGN(std::shared_ptr<MessagesDatabase> database,
                         openInPlace ? MessagesDatabase::initInPlace(databaseURL, stop)
                                     : MessagesDatabase::initCopying(databaseURL, stop));

    std::optional<std::string> chosen = std::move(ownerHandle);
    // An empty owner handle names nobody; the database's own answer is better.
    if (!chosen && !isEmpty(info.ownerHandle))
        chosen = info.ownerHandle;
    // The query may succeed and still name no one; chosen then stays unset and the owner appears
    // with an empty handle.
    if (!chosen) {
        auto found = database->ownerHandle(stop);
        if (!found) {
            database->reader()->close();
            return Unexpected(MessagesOpenError(std::move(found).error()));
        }
        chosen = std::move(*found);
    }
    // Short statements can finish before SQLite asks whether to stop: a source opened under a
    // cancelled task is not reported as opened.
    if (stop.stop_requested()) {
        database->reader()->close();
        return Unexpected(MessagesOpenError(SQLiteReaderError::cancelled()));
    }
    // Written back so that info() reports the same handle as ownerHandle(). This has to come
    // before info is moved into the source, and copies chosen because it is still needed below.
    if (isEmpty(info.ownerHandle) && chosen)
        info.ownerHandle = chosen;

    auto source =
        std::make_shared<MessagesDBSource>(std::move(info), std::move(contactLookup),
                                           std::move(attachmentLocator), std::move(database));
    source->ownerHandle_ = std::move(chosen);
    return source;
}

const std::optional<std::string>& MessagesDBSource::walIssue() const {
    return database_->reader()->walIssue();
}

const std::optional<std::string>& MessagesDBSource::snapshotIssue() const {
    return database_->reader()->snapshotIssue();
}

const std::filesystem::path& MessagesDBSource::copyURL() const {
    return database_->reader()->copyURL();
}

// A closed reader counts as changed. The lock keeps close() from running between the two tests.
bool MessagesDBSource::isUnchanged() const {
    std::lock_guard guard(lock_);
    const auto& reader = database_->reader();
    return !reader->isClosed() && reader->isUnchanged();
}

// Waits for a running query, since chatContents holds the same lock throughout; stop a long read
// through its token first to close quickly.
void MessagesDBSource::close() {
    std::lock_guard guard(lock_);
    database_->reader()->close();
}

Expected<std::vector<std::string>, SQLiteReaderError>
MessagesDBSource::readIssues(std::stop_token stop) {
    std::lock_guard guard(lock_);
    if (cachedReadIssues_)
        return *cachedReadIssues_;
    // A cancelled step ends the call and leaves nothing cached: a note drawn from a cancelled
    // query (no summaries, so "may be damaged") would be wrong for the source's whole life.
    std::vector<std::string> issues;
    VELLUMARK_TRY_ASSIGN(auto warning, database_->viewWarning(stop));
    if (warning)
        issues.push_back(std::move(*warning));
    VELLUMARK_TRY_ASSIGN(auto rows, database_->messageCount(stop));
    // An unknown count or an empty message table earns no note: having nothing to link is no sign
    // of damage.
    if (rows && *rows >= 1) {
        std::int64_t linked = 0;
        auto summaries = database_->chatSummaries(stop);
        // Any other failure carries on with linked at 0, so the note below is still added.
        if (!summaries && summaries.error().isCancellation())
            return Unexpected(std::move(summaries).error());
        if (summaries) {
            for (const auto& [chat, summary] : *summaries) {
                // A negative count could cancel a real one: 5 and -5 would add up to 0 and raise
                // the note although five messages are linked.
                if (summary.count < 0)
                    continue;
                // Only whether the sum is zero matters, so the loop can stop at the limit instead
                // of going on with a wrapped value.
                if (__builtin_add_overflow(linked, summary.count, &linked)) {
                    linked = std::numeric_limits<std::int64_t>::max();
                    break;
                }
            }
        }
        if (linked == 0) {
            issues.push_back("no readable messages: the database has " + std::to_string(*rows) +
                             " message row(s), but none of them could be linked to a "
                             "conversation (the database may be damaged)");
        }
    }
    // Last look at the token before the notes are stored for the life of the source.
    if (stop.stop_requested())
        return Unexpected(SQLiteReaderError::cancelled());
    cachedReadIssues_ = issues;
    return issues;
}

// Call with lock_ held. The pointer leads into chatCache_, which is never replaced once set, so it
// stays valid as long as the source does.
Expected<const MessagesDBSource::ChatCache*, SQLiteReaderError>
MessagesDBSource::chatRecords(const std::stop_token& stop) {
    if (chatCache_)
        return &*chatCache_;
    VELLUMARK_TRY_ASSIGN(auto records, database_->chats(stop));
    ChatCache cache;
    cache.list = std::move(records);
    // try_emplace keeps the first of several chats with one GUID: if records 2 and 5 share it,
    // lookups find record 2, while the conversation list still shows both.
    for (std::size_t i = 0; i < cache.list.size(); ++i)
        cache.byGUID.try_emplace(cache.list[i].guid, i);
    // Stored only when complete; after a failed query the cache is still empty and the next call
    // tries again.
    chatCache_ = std::move(cache);
    return &*chatCache_;
}

std::optional<std::string> MessagesDBSource::displayName(const std::string& handle) const {
    // Calling an empty std::function throws, so a source opened without a lookup answers here.
    if (!contactLookup_)
        return std::nullopt;
    return contactLookup_(handle);
}

Participant MessagesDBSource::participant(const std::string& handle) const {
    return Participant{handle, displayName(handle), false};
}

// Takes the row's handle, then the chat's, then the source's. Presence decides, not content: an
// empty handle on the row still wins over the chat's. The contact lookup is not asked for the
// owner's name.
Participant MessagesDBSource::owner(const std::optional<std::string>& rowHandle,
                                    const MessagesDatabase::ChatRecord& chat) const {
    const std::optional<std::string>& handle =
        rowHandle ? rowHandle : (chat.ownerHandle ? chat.ownerHandle : ownerHandle_);
    return Participant{handle.value_or(""), std::nullopt, true};
}

// With members h1 and h2, of whom only h1 is known, as Alpha, the title is "Alpha, h2". A lookup
// that returns an empty name hides the member, since value_or falls back to the handle only when
// there is no name at all.
std::string MessagesDBSource::conversationTitle(const MessagesDatabase::ChatRecord& record) const {
    if (!isEmpty(record.displayName))
        return *record.displayName;
    std::string title;
    for (const std::string& handle : record.handles) {
        const std::string name = displayName(handle).value_or(handle);
        // A member with an empty name adds no separator of its own.
        if (name.empty())
            continue;
        if (!title.empty())
            title += ", ";
        title += name;
    }
    // Members without a name or handle make no title: the chat is named by its identifier, or
    // its GUID.
    if (!title.empty())
        return title;
    return isEmpty(record.chatIdentifier) ? record.guid : *record.chatIdentifier;
}

// Participants are listed as current members, then the owner, then former members.
Conversation MessagesDBSource::conversationFor(const MessagesDatabase::ChatRecord& record,
                                               const MessagesDatabase::Summaries& summaries) const {
    Conversation conversation;
    conversation.id = record.guid;
    conversation.title = conversationTitle(record);
    for (const std::string& handle : record.handles)
        conversation.participants.push_back(participant(handle));
    // Does not go through owner(), as no message row is at hand to supply a handle.
    conversation.participants.push_back(Participant{
        record.ownerHandle ? *record.ownerHandle : ownerHandle_.value_or(""), std::nullopt, true});
    for (const std::string& handle : record.formerMembers)
        conversation.participants.push_back(participant(handle));
    conversation.isGroup = record.isGroup();
    // A chat without a summary keeps the default count and dates of Conversation.
    if (auto summary = summaries.find(record.rowID); summary != summaries.end()) {
        conversation.messageCount = summary->second.count;
        conversation.firstDate = summary->second.first;
        conversation.lastDate = summary->second.last;
    }
    conversation.source = info_.kind;
    conversation.chatIdentifier = record.chatIdentifier;
    conversation.groupID = record.groupID;
    return conversation;
}

// After the first success the same list is returned for the life of the source, so later changes
// to the database do not show.
Expected<std::vector<Conversation>, SQLiteReaderError>
MessagesDBSource::conversations(std::stop_token stop) {
    std::lock_guard guard(lock_);
    if (conversationCache_)
        return *conversationCache_;
    VELLUMARK_TRY_ASSIGN(auto summaries, database_->chatSummaries(stop));
    auto cache = chatRecords(stop);
    if (!cache)
        return Unexpected(std::move(cache).error());
    std::vector<Conversation> list;
    list.reserve((*cache)->list.size());
    for (const auto& record : (*cache)->list)
        list.push_back(conversationFor(record, summaries));
    // The cache keeps its own copy; callers may change the list they receive.
    conversationCache_ = list;
    return list;
}

// Compares in ASCII lower case, so "SMS" and "sms" match alike; missing and unrecognised names
// both give unknown.
Service MessagesDBSource::serviceForName(const std::optional<std::string>& name) {
    if (!name)
        return Service::unknown;
    std::string lowered = Casing::asciiLowercased(*name);
    if (lowered == "imessage")
        return Service::iMessage;
    if (lowered == "sms")
        return Service::sms;
    if (lowered == "rcs")
        return Service::rcs;
    return Service::unknown;
}

// A kind whose raw value is k and row 42 give "k:42". Messages and group events share this form
// without clashing, because both use the id of their own row. Two databases of the same kind can
// produce equal ids.
std::string MessagesDBSource::recordID(std::int64_t rowID) const {
    std::string id(rawValue(info_.kind));
    id += ':';
    id += std::to_string(rowID);
    return id;
}

// Row 7 with no GUID, name or path becomes id "attachment:7" with filename "attachment-7".
// storedPath serves the filename and the locator first and is moved out only near the end.
Attachment MessagesDBSource::attachmentFor(MessagesDatabase::AttachmentRecord&& record) const {
    Attachment::Init init;
    init.id = !isEmpty(record.guid) ? *record.guid : "attachment:" + std::to_string(record.rowID);
    if (!isEmpty(record.transferName))
        init.filename = *record.transferName;
    else if (record.storedPath)
        init.filename = lastPathComponent(*record.storedPath);
    else
        init.filename = "attachment-" + std::to_string(record.rowID);
    AttachmentLocation location =
        record.storedPath ? attachmentLocator_(*record.storedPath) : AttachmentLocation::missing();
    // An attachment the source can produce on demand counts as available but has no local URL.
    if (location.kind == AttachmentLocation::Kind::file)
        init.localURL = std::move(location.url);
    init.isAvailable = location.kind != AttachmentLocation::Kind::missing;
    init.mimeType = std::move(record.mimeType);
    init.byteCount = record.totalBytes;
    init.storedPath = std::move(record.storedPath);
    return Attachment(std::move(init));
}

Message::Init MessagesDBSource::messageFor(MessagesDatabase::MessageRecord&& row, Date date,
                                           const MessagesDatabase::ChatRecord& chat,
                                           const std::optional<std::string>& soleMember) const {
    // Worked out once, before fields are moved out of the row.
    const bool unsent = row.isUnsent();
    Message::Init init;
    init.id = recordID(row.rowID);
    // An empty GUID is left off the message, which is why chatContents remembers such messages by
    // index.
    if (!isEmpty(row.guid))
        init.guid = std::move(row.guid);
    init.date = date;
    init.dateRead = row.dateRead;
    init.dateDelivered = row.dateDelivered;
    // For an unsent message the edit date is not shown as an edit; it stands in for the unsent
    // date below when the row has no retraction date.
    init.dateEdited = unsent ? std::nullopt : row.dateEdited;
    if (row.isFromOwner) {
        init.sender = owner(row.ownerHandle, chat);
    } else {
        // A row without a handle is credited to the only current member of the chat; with no
        // member or several, the sender is "Unknown". An empty handle on the row is kept as it is.
        std::string handle = row.handle ? *row.handle : soleMember.value_or("Unknown");
        init.sender = participant(handle);
    }
    init.isFromMe = row.isFromOwner;
    init.service = serviceForName(row.service ? row.service : chat.serviceName);
    init.isEdited = row.isEdited();
    init.isUnsent = unsent;
    // An unsent message carries no text, and for the same reason is not flagged as undecodable
    // below. Its previous versions are still passed on.
    if (!unsent)
        init.text = std::move(row.text);
    init.attachments.reserve(row.attachments.size());
    for (auto& attachment : row.attachments)
        init.attachments.push_back(attachmentFor(std::move(attachment)));
    if (!isEmpty(row.threadOriginatorGUID))
        init.replyToGUID = std::move(row.threadOriginatorGUID);
    init.source = info_.kind;
    if (unsent)
        init.dateUnsent = row.dateRetracted ? row.dateRetracted : row.dateEdited;
    init.previousVersions = std::move(row.previousVersions);
    init.bodyUndecodable = row.bodyUndecodable && !unsent;
    return init;
}

// Both bounds are inclusive, and a missing bound leaves that side open. The lock is held for the
// whole read, so other queries on this source wait.
Expected<MessagesDBSource::ChatContents, SQLiteReaderError>
MessagesDBSource::chatContents(const std::string& chatGUID, std::optional<Date> lowerBound,
                               std::optional<Date> upperBound, std::stop_token stop) {
    std::lock_guard guard(lock_);
    VELLUMARK_TRY_ASSIGN(auto cache, chatRecords(stop));
    auto found = cache->byGUID.find(chatGUID);
    if (found == cache->byGUID.end())
        return ChatContents{};
    const MessagesDatabase::ChatRecord& chat = cache->list[found->second];

    std::optional<std::string> soleMember;
    // Former members are not counted here.
    if (chat.handles.size() == 1)
        soleMember = chat.handles.front();

    ChatContents contents;
    // A whole chat is reserved from its join count so that a long one is not copied while the
    // list grows; a date range may keep only a few of the rows, so it grows as it goes. Join
    // rows cost a few bytes of the file each and may lead to no message at all, so the count
    // only sets the start: beyond the cap the list grows as it goes.
    std::vector<std::int64_t> rowIDs;
    if (!lowerBound && !upperBound) {
        // A failed count is ignored, because it only affects how much room is set aside.
        auto expected = database_->joinedRowCount(chat.rowID, stop);
        if (expected && *expected > 0) {
            // A count of 500 reserves 500 places, a count of 1,000,000 only 262,144.
            auto room = static_cast<std::size_t>(std::min(*expected, largestReservation));
            contents.messages.reserve(room);
            // Has to follow reserve, which is what gives data() a block of this size.
            PageAdvice::adviseHugePages(contents.messages.data(), room * sizeof(Message));
            rowIDs.reserve(room);
        }
    }
    // Messages whose stored GUID is the empty text: they carry no GUID but still take the
    // reactions stored against "".
    std::vector<std::size_t> emptyGUIDMessages;
    ReactionCollector reactions(*this);
    // Starts at -1 so that the first row is 0; the token is then looked at on rows 999, 1999 and
    // so on.
    std::int64_t position = -1;
    bool cancelled = false;

    auto ran = database_->forEachMessage(
        chat.rowID,
        [&](MessagesDatabase::MessageRecord&& row) {
            ++position;
            // Reactions are taken before any date test, because one made after the upper bound, or
            // without a date, may still belong to a message inside the range.
            if (row.isReaction()) {
                reactions.add(row);
                return true;
            }
            if (position % cancellationInterval == cancellationInterval - 1 &&
                stop.stop_requested()) {
                cancelled = true;
                return false;
            }
            if (!row.date) {
                // Only ordinary messages are counted as undated; a group row without a date is
                // dropped, since an event needs one.
                if (row.itemType == 0)
                    ++contents.undated;
                return true;
            }
            Date date = *row.date;
            // Below the lower bound only group events are kept, in a list of their own; messages
            // there are left out of the oversized count too.
            if (lowerBound && date < *lowerBound) {
                if (row.itemType != 0) {
                    if (auto event = groupEventForRecord(row, date, chat))
                        contents.earlierEvents.push_back(std::move(*event));
                }
                return true;
            }
            if (upperBound && date > *upperBound)
                return true;
            if (row.itemType != 0) {
                if (auto event = groupEventForRecord(row, date, chat))
                    contents.events.push_back(std::move(*event));
                return true;
            }
            if (row.oversizedData)
                ++contents.oversized;
            // The current size is the index this message is about to get: with 12 messages stored,
            // it becomes number 12. The test must come before messageFor, which drops the empty
            // GUID.
            if (row.guid && row.guid->empty())
                emptyGUIDMessages.push_back(contents.messages.size());
            // rowIDs runs parallel to messages and breaks ties in the sort, so each message needs
            // exactly one entry here.
            rowIDs.push_back(row.rowID);
            // Read before the row is moved away. An unsent message shows no text, so the note
            // would not apply.
            const bool recovered = row.bodyRecovered && !row.isUnsent();
            contents.messages.emplace_back(messageFor(std::move(row), date, chat, soleMember));
            if (recovered)
                contents.messages.back().editRare().readerNote = std::string(damagedBodyNote);
            return true;
        },
        stop);
    if (!ran)
        return Unexpected(std::move(ran).error());
    // A callback that stops the read reports it through the flag, and the token is asked again in
    // case it was set after the last check.
    if (cancelled || stop.stop_requested())
        return Unexpected(SQLiteReaderError::cancelled());
    // Reactions and group rows counted in the reservation leave room that is given back when
    // it is large.
    if (contents.messages.capacity() - contents.messages.size() > contents.messages.size() / 4 + 64)
        contents.messages.shrink_to_fit();

    ReactionMap reactionMap = reactions.take();
    auto attach = [&](Message& message, const std::string& key) {
        auto found = reactionMap.find(key);
        if (found == reactionMap.end())
            return;
        Message::Rare& rare = message.editRare();
        // Copied rather than moved, because several messages may carry the same GUID and each gets
        // the full list.
        rare.reactionEvents = found->second;
        rare.reactions = ReactionEvent::summaryLines(rare.reactionEvents);
    };
    // Reactions must be attached before the sort, since emptyGUIDMessages holds indexes in row
    // order.
    if (!reactionMap.empty()) {
        for (Message& message : contents.messages) {
            if (message.guid)
                attach(message, *message.guid);
        }
        for (std::size_t index : emptyGUIDMessages)
            attach(contents.messages[index], "");
    }

    // Rows come in the database's date order, which compares seconds and nanoseconds as raw
    // numbers; put them in true date order, equal dates by row id, without a second list.
    auto precedes = [&](std::size_t lhs, std::size_t rhs) {
        const Date left = contents.messages[lhs].date;
        const Date right = contents.messages[rhs].date;
        if (left != right)
            return left < right;
        return rowIDs[lhs] < rowIDs[rhs];
    };
    // order[i] is the index of the message that belongs at place i. The messages stay put until
    // sorting is finished, because precedes reads them through these indexes.
    std::vector<std::size_t> order(contents.messages.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (!std::is_sorted(order.begin(), order.end(), precedes)) {
        std::stable_sort(order.begin(), order.end(), precedes);
        // Apply the permutation in place, one cycle at a time.
        for (std::size_t start = 0; start < order.size(); ++start) {
            // An entry equal to its own index marks a place that is already right, either from the
            // start or through an earlier cycle.
            if (order[start] == start)
                continue;
            // With order {2, 0, 1}, message 0 is held, place 0 takes message 2, place 2 takes
            // message 1, and place 1 takes the held one, giving 2, 0, 1.
            Message held = std::move(contents.messages[start]);
            std::size_t current = start;
            while (order[current] != start) {
                std::size_t next = order[current];
                contents.messages[current] = std::move(contents.messages[next]);
                order[current] = current;
                current = next;
            }
            contents.messages[current] = std::move(held);
            order[current] = current;
        }
    }
    // rowIDs was not rearranged, so after a sort it no longer lines up with messages.
    return contents;
}

Expected<std::vector<Message>, SQLiteReaderError>
MessagesDBSource::messages(const std::string& chatGUID, std::optional<Date> lowerBound,
                           std::optional<Date> upperBound, std::stop_token stop) {
    VELLUMARK_TRY_ASSIGN(auto contents,
                         chatContents(chatGUID, lowerBound, upperBound, std::move(stop)));
    // The explicit move is needed because a member of a local is not moved on return by itself.
    return std::move(contents.messages);
}

Expected<std::pair<std::vector<Message>, std::int64_t>, SQLiteReaderError>
MessagesDBSource::messagesWithUndatedCount(const std::string& chatGUID,
                                           std::optional<Date> lowerBound,
                                           std::optional<Date> upperBound, std::stop_token stop) {
    VELLUMARK_TRY_ASSIGN(auto contents,
                         chatContents(chatGUID, lowerBound, upperBound, std::move(stop)));
    return std::pair{std::move(contents.messages), contents.undated};
}

// Succeeds with an empty list rather than an error, whatever range is asked for.
Expected<std::vector<Call>, SQLiteReaderError>
MessagesDBSource::calls(std::optional<Date>, std::optional<Date>, std::stop_token) {
    return std::vector<Call>{};
}

} // namespace vellumark
