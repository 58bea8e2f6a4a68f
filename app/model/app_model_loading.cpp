// Loading the open conversation (debounce, cancellation, filing group events, indexes) and
// picking with context: the excerpt and the action targets.
#include <algorithm>

#include "app/model/app_model.h"
#include "app/model/text_helpers.h"

namespace vellumark {

// Reads the chosen conversation asynchronously and derives from it what picking and row actions
// work on. reloadMessages posts startLoad, which fetches the messages and, for a group, then the
// events; publishLoad records the query and passes both lists on to placeEvents and setMessages. A
// new request cancels the previous one and raises a generation number, so late answers are
// dropped. Picks are held as evidence keys and the selection as message ids, and both are looked
// up in indexes that hold positions in the current list.
std::vector<std::string> AppModel::messageIDs() const {
    std::vector<std::string> ids;
    ids.reserve(messages_->size());
    for (const Message& message : *messages_)
        ids.push_back(message.id);
    return ids;
}

void AppModel::setIsLoadingMessages(bool value) {
    if (value == isLoadingMessages_)
        return;
    isLoadingMessages_ = value;
    emit isLoadingMessagesChanged();
}

void AppModel::setMessagesError(std::optional<std::string> error) {
    if (error == messagesError_)
        return;
    messagesError_ = std::move(error);
    emit messagesErrorChanged();
}

void AppModel::setDroppedPickCount(std::int64_t count) {
    if (count == droppedPickCount_)
        return;
    droppedPickCount_ = count;
    emit droppedPickCountChanged();
}

// With debounce, calls at 0, 50 and 100 ms post three tasks. The first two find their stop
// requested and return; the third starts its read at about 250 ms, 150 ms after the last call.
void AppModel::reloadMessages(bool debounce) {
    loadStop_.request_stop();
    // A stop request cannot be taken back, so each load needs a fresh source; the old token stays
    // stopped for the load that holds it.
    loadStop_ = std::stop_source();
    std::uint64_t generation = ++loadGeneration_;
    if (!selectedConversationID_) {
        publishLoad({}, {}, std::nullopt);
        // The cancelled load can no longer end the loading state itself.
        setIsLoadingMessages(false);
        return;
    }
    setIsLoadingMessages(true);
    setMessagesError(std::nullopt);
    // The query has a value here, since a missing conversation returned above. It is fixed now,
    // before any delay, so a later change of range or sources needs a reload of its own.
    MessageQuery query = *currentQuery();
    std::weak_ptr<int> alive = alive_;
    auto start = [this, alive, generation, query, stop = loadStop_.get_token()]() mutable {
        if (alive.expired() || stop.stop_requested())
            return;
        startLoad(generation, std::move(query), stop);
    };
    if (debounce)
        main_->postAfter(loadDebounce, std::move(start));
    else
        main_->post(std::move(start));
}

void AppModel::startLoad(std::uint64_t generation, MessageQuery query, std::stop_token stop) {
    std::weak_ptr<int> alive = alive_;
    library_->messages(
        query, stop,
        [this, alive, generation, query, stop](LibraryResult<std::vector<Message>> result) mutable {
            // A newer load may have begun while this one was reading. Its answer must then change
            // nothing, not even the loading flag, which now belongs to the newer load.
            if (alive.expired() || stop.stop_requested() || generation != loadGeneration_)
                return;
            if (!result) {
                if (result.error().isCancellation())
                    return;
                // A failure is published as an empty list under its own query: the conversation
                // counts as loaded, setMessages keeps the picks, and canExport refuses because
                // there are no rows.
                publishLoad({}, {}, query);
                setMessagesError(description(result.error()));
                setIsLoadingMessages(false);
                return;
            }
            // Has to come before the list is moved out of the result, after which its size no
            // longer tells the count.
            rememberReadCount(query, static_cast<std::int64_t>(result->size()));
            std::optional<LibraryConversation> open = selectedConversation();
            // Events are read for groups only. A conversation the library no longer lists is
            // handled like one that is not a group and shows its messages alone.
            if (!open || !open->conversation.isGroup) {
                publishLoad({}, std::move(*result), query);
                setIsLoadingMessages(false);
                return;
            }
            // Shared ownership keeps the messages alive until the events answer, without copying
            // the list into the callback.
            auto messages = std::make_shared<std::vector<Message>>(std::move(*result));
            library_->events(
                query, stop,
                [this, alive, generation, stop, messages,
                 query](LibraryResult<std::vector<ConversationEvent>> events) {
                    if (alive.expired() || stop.stop_requested() || generation != loadGeneration_)
                        return;
                    if (!events && events.error().isCancellation())
                        return;
                    // Events are an extra: if reading them fails, the messages are still shown,
                    // without events and without an error.
                    publishLoad(events ? std::move(*events) : std::vector<ConversationEvent>{},
                                std::move(*messages), query);
                    setIsLoadingMessages(false);
                });
        });
}

// Order matters. The id is taken before the query is moved, and the id, query and events are all
// in place before setMessages emits messagesChanged, so slots find them matching the new rows.
// placeEvents reads the messages, so it must run before they are moved.
void AppModel::publishLoad(std::vector<ConversationEvent> events, std::vector<Message> messages,
                           std::optional<MessageQuery> query) {
    loadedConversationID_ = query ? std::optional(query->conversationID) : std::nullopt;
    loadedQuery_ = std::move(query);
    placeEvents(std::move(events), messages);
    setMessages(std::move(messages));
}

void AppModel::rememberReadCount(const MessageQuery& query, std::int64_t count) {
    // A date range reads part of the conversation; the list counts the whole of it.
    if (query.dateRange)
        return;
    std::optional<LibraryConversation> open = selectedConversation();
    if (!open || open->id != query.conversationID)
        return;
    ReadCount entry{open->conversation.messageCount, count};
    // The key includes the sources, so each choice of sources keeps its own count. With 1200
    // listed and 1180 read, the first read stores the pair and signals; repeating it stays silent;
    // a listed count of 1250 stores and signals again.
    auto [at, added] = readCounts_.try_emplace({query.conversationID, query.sourceIDs}, entry);
    if (!added && at->second.listed == entry.listed && at->second.read == entry.read)
        return;
    at->second = entry;
    emit conversationRowsChanged();
}

std::optional<MessageQuery> AppModel::currentQuery() const {
    if (!selectedConversationID_)
        return std::nullopt;
    return MessageQuery{*selectedConversationID_, dateRange(), loadSourceIDs()};
}

// Compares the query behind the rows with one built now, so changing the range or sources blocks
// an export until the matching load is published.
bool AppModel::canExport() const {
    return selectedConversationID_ && showsSelectedConversation() && !messages_->empty() &&
           loadedQuery_ == currentQuery();
}

// Files each event under the first message not older than it, which requires messages in ascending
// date order. With messages at 10, 20, 20 and 30, an event at 20 goes before the second message
// and one at 35 after the last. Without messages, all events go after the last.
void AppModel::placeEvents(std::vector<ConversationEvent> events,
                           const std::vector<Message>& messages) {
    // The cursor below only moves forward, so the events must be sorted; the stable sort keeps
    // events of the same date in the order they came.
    std::stable_sort(
        events.begin(), events.end(),
        [](const ConversationEvent& a, const ConversationEvent& b) { return a.date < b.date; });
    std::unordered_map<std::string, std::vector<ConversationEvent>> before;
    std::vector<ConversationEvent> after;
    std::size_t cursor = 0;
    for (ConversationEvent& event : events) {
        while (cursor < messages.size() && messages[cursor].date < event.date)
            ++cursor;
        if (cursor == messages.size())
            after.push_back(std::move(event));
        else
            before[messages[cursor].id].push_back(std::move(event));
    }
    eventsBefore_ = std::move(before);
    eventsAfterLast_ = std::move(after);
}

// Replaces the list as a new object rather than changing it in place, so rows handed out earlier
// keep the list they point into. The indexes hold positions, so they must be rebuilt before a slot
// or a recompute looks anything up.
void AppModel::setMessages(std::vector<Message> messages) {
    messages_ = std::make_shared<const std::vector<Message>>(std::move(messages));
    indexByID_ = MessageIndex(*messages_, &MessageIndex::byID);
    indexByKey_ = MessageIndex(*messages_, &MessageIndex::byEvidenceID);
    emit messagesChanged();

    // Unlike the picks, the selection is cut down to the loaded ids even when the list is empty.
    std::set<std::string> keptSelection;
    for (const std::string& id : selection_.selected())
        if (indexByID_.contains(id))
            keptSelection.insert(id);
    selection_.setSelected(std::move(keptSelection));

    // Picks live only in memory. An empty timeline (a failed load, a locked or narrowed source)
    // keeps them, so they apply again when a later load brings their messages back.
    if (messages_->empty()) {
        setDroppedPickCount(0);
        recomputeExcerpt();
    } else {
        // In a list with rows, a pick whose message is absent is dropped and does not return with
        // a later load. Five picks of which three are found leave three and a dropped count of 2.
        std::set<std::string> kept;
        for (const std::string& key : picked_)
            if (indexByKey_.contains(key))
                kept.insert(key);
        auto dropped = static_cast<std::int64_t>(picked_.size() - kept.size());
        setDroppedPickCount(dropped);
        if (dropped == 0) {
            recomputeExcerpt();
        } else {
            picked_ = std::move(kept);
            emit pickedChanged();
            recomputeExcerpt();
            recomputeTargets();
        }
    }
    startTermCounting();
    bumpListVersion();
}

// ---- picking

void AppModel::setIsPicking(bool value) {
    if (value == isPicking_)
        return;
    isPicking_ = value;
    emit isPickingChanged();
    bumpListVersion();
    // Picks count as targets only in picking mode, so switching the mode can change the targets
    // although no pick changed.
    recomputeTargets();
}

void AppModel::setConfirmLeavePicking(bool value) {
    if (value == confirmLeavePicking_)
        return;
    confirmLeavePicking_ = value;
    emit confirmLeavePickingChanged();
}

// Takes the keys as given, without togglePick's check. A key with no loaded message stays picked
// but adds nothing to the excerpt.
void AppModel::setPicked(std::set<std::string> keys) {
    bool changed = keys != picked_;
    picked_ = std::move(keys);
    if (changed)
        emit pickedChanged();
    recomputeExcerpt();
    recomputeTargets();
}

void AppModel::setContext(std::int64_t context) {
    context = std::max<std::int64_t>(context, 0);
    bool changed = context != context_;
    context_ = context;
    if (changed)
        emit contextChanged();
    recomputeExcerpt();
}

// Without picks the excerpt is the whole conversation: the count is that of all messages while the
// key set stays empty. With picks of which none is loaded, the count is 0.
void AppModel::recomputeExcerpt() {
    std::set<std::string> keys;
    std::int64_t count = 0;
    if (picked_.empty()) {
        count = static_cast<std::int64_t>(messages_->size());
    } else if (!messages_->empty()) {
        // One flag per message merges overlapping windows, so a row near two picks is counted
        // once.
        std::vector<bool> inExcerpt(messages_->size(), false);
        auto last = static_cast<std::int64_t>(messages_->size()) - 1;
        for (const std::string& key : picked_) {
            auto found = indexByKey_.find(key);
            if (!found)
                continue;
            auto i = static_cast<std::int64_t>(*found);
            // With 10 messages and a context of 5, a pick at position 2 covers 0 to 7 and one at 8
            // covers 3 to 9, together 10 rows. Capping the context at the last position before
            // adding keeps a huge context from overflowing.
            std::int64_t low = std::max<std::int64_t>(i - context_, 0);
            std::int64_t high = std::min<std::int64_t>(i + std::min(context_, last), last);
            std::fill(inExcerpt.begin() + low, inExcerpt.begin() + high + 1, true);
        }
        for (std::size_t i = 0; i < inExcerpt.size(); ++i)
            if (inExcerpt[i]) {
                keys.insert((*messages_)[i].evidenceID());
                ++count;
            }
    }
    bool changed = keys != excerptKeys_ || count != excerptCount_;
    excerptKeys_ = std::move(keys);
    excerptCount_ = count;
    if (changed)
        emit excerptChanged();
    bumpListVersion();
}

void AppModel::recomputeTargets() {
    std::int64_t count = 0;
    bool redacted = false;
    // Selected rows go before picks, which are the targets only in picking mode with nothing
    // selected. targetMessages makes the same choice, so the two conditions must change together.
    if (selection_.selected().empty() && isPicking_) {
        count = static_cast<std::int64_t>(picked_.size());
        for (const std::string& key : picked_)
            if (effectiveRedactions_.contains(key)) {
                redacted = true;
                break;
            }
    } else {
        count = static_cast<std::int64_t>(selection_.selected().size());
        for (const std::string& id : selection_.selected()) {
            // Effective redactions are keyed by evidence id, so a selected message id is first
            // resolved to its row.
            auto found = indexByID_.find(id);
            if (found && effectiveRedactions_.contains((*messages_)[*found].evidenceID())) {
                redacted = true;
                break;
            }
        }
    }
    if (count == targetCount_ && redacted == targetsHaveRedaction_)
        return;
    targetCount_ = count;
    targetsHaveRedaction_ = redacted;
    emit targetsChanged();
}

// Turning picking off while messages are picked only raises the question; the mode and the picks
// stay as they are until the answer is acted on.
void AppModel::requestPicking(bool on) {
    if (on || picked_.empty()) {
        setIsPicking(on);
        return;
    }
    setConfirmLeavePicking(true);
}

void AppModel::togglePick(const std::string& key) {
    if (!showsSelectedConversation() || !indexByKey_.contains(key))
        return;
    setDroppedPickCount(0);
    // erase returns 0 when the key was not picked, and only then is it added.
    if (!picked_.erase(key))
        picked_.insert(key);
    emit pickedChanged();
    recomputeExcerpt();
    recomputeTargets();
}

// The rows are positions in the shared list. Walking the messages rather than the key set yields
// them in timeline order without a sort.
MessageRows AppModel::exportMessages(bool ignoreExcerpt) const {
    if (picked_.empty() || ignoreExcerpt)
        return MessageRows(messages_);
    std::vector<std::uint32_t> positions;
    positions.reserve(excerptKeys_.size());
    for (std::size_t i = 0; i < messages_->size(); ++i)
        if (excerptKeys_.contains((*messages_)[i].evidenceID()))
            positions.push_back(static_cast<std::uint32_t>(i));
    return MessageRows(messages_, std::move(positions));
}

MessageRows AppModel::targetMessages() const {
    std::vector<std::uint32_t> positions;
    if (selection_.selected().empty() && isPicking_) {
        for (const std::string& key : picked_)
            if (auto found = indexByKey_.find(key))
                positions.push_back(static_cast<std::uint32_t>(*found));
    } else {
        for (const std::string& id : selection_.selected())
            if (auto found = indexByID_.find(id))
                positions.push_back(static_cast<std::uint32_t>(*found));
    }
    // The sets are ordered by their strings, so the positions must be sorted to bring the rows
    // back into timeline order.
    std::sort(positions.begin(), positions.end());
    return MessageRows(messages_, std::move(positions));
}

// An action on a selected row covers the whole selection. On any other row it covers that row
// alone, as a copy in a list of its own, and the selection is left unchanged.
MessageRows AppModel::messagesForRowAction(const Message& message) const {
    if (selection_.selected().contains(message.id))
        return targetMessages();
    return MessageRows(std::vector<Message>{message});
}

void AppModel::selectAll() {
    if (!showsSelectedConversation())
        return;
    std::set<std::string> ids;
    for (const Message& message : *messages_)
        ids.insert(message.id);
    selection_.setSelected(std::move(ids));
}

// The pointer leads into the current list and may dangle once setMessages replaces it, so copy the
// message to keep it longer.
const Message* AppModel::messageWithID(const std::string& id) const {
    auto found = indexByID_.find(id);
    return found ? &(*messages_)[*found] : nullptr;
}

const Message* AppModel::messageWithKey(const std::string& key) const {
    auto found = indexByKey_.find(key);
    return found ? &(*messages_)[*found] : nullptr;
}

// Reads the stored target count, so recomputeTargets must have run since the last change. The
// leading space is part of the pattern, so the result can be appended directly to a title.
std::string AppModel::pickedTargetsSuffix() const {
    if (!selection_.selected().empty() || !isPicking_ || targetCount_ <= 0)
        return {};
    std::string phrase = countPhrase(targetCount_, "picked message", formattedCount(targetCount_));
    return localized(" (%@)", {phrase});
}

} // namespace vellumark
