// Redactions of the open conversation: its file, the undoable edits, the background count of the
// redaction words and the effective redactions the timeline and the export use.
#include <algorithm>
#include <limits>

#include <syslog.h>

#include "core/base/unicode_properties.h"

#include "app/model/app_model.h"
#include "app/model/text_helpers.h"

namespace vellumark {

// Keeps the redactions of the open conversation in one snapshot: manual redactions, words per
// message and words for the whole conversation. Edits pass through runRedactionEdit, which changes
// a copy, swaps it in, records before and after in the history and saves. Undo and redo put a
// recorded snapshot back and save it the same way. Saving writes the file at once; the effective
// redactions are rebuilt directly, or after a background count when the conversation-wide words
// changed. A file that could not be read blocks writing until the next load.
void AppModel::setRedactionProblems(std::optional<std::string> readProblem,
                                    std::optional<std::string> saveProblem, bool unsaved) {
    // Has to be worked out before the two moves below empty the arguments. A save problem wins
    // over a read problem, which is kept and shows again once saving works.
    std::optional<std::string> shown = saveProblem ? saveProblem : readProblem;
    redactionReadProblem_ = std::move(readProblem);
    redactionSaveProblem_ = std::move(saveProblem);
    // Both stored problems are already updated here, so this only spares the signal when the shown
    // text and the unsaved flag stay the same.
    if (shown == redactionProblem_ && unsaved == redactionsUnsaved_)
        return;
    redactionProblem_ = std::move(shown);
    redactionsUnsaved_ = unsaved;
    emit redactionProblemChanged();
}

void AppModel::dismissRedactionProblem() {
    // Drops the read problem alone. A save problem and the unsaved flag stay, so
    // mayLeaveConversation still asks before unsaved redactions are lost.
    setRedactionProblems(std::nullopt, redactionSaveProblem_, redactionsUnsaved_);
}

void AppModel::loadSavedRedactions() {
    // The block belongs to the file of one conversation, so every load starts without it.
    redactionFileBlocked_ = false;
    std::optional<std::string> readProblem;
    RedactionStore::Saved saved;
    if (selectedConversationID_) {
        auto loaded = redactionStore_.load(*selectedConversationID_);
        if (!loaded) {
            // From here on writeRedactionFile refuses to write, so the file that could not be read
            // is not replaced.
            redactionFileBlocked_ = true;
            readProblem = localized("The saved redactions of this conversation could not be read, "
                                    "so none are shown or exported. Redact again what must stay "
                                    "hidden; the file is left as it is, so new redactions cannot "
                                    "be saved.");
        } else {
            // This load counts as successful although the old file was unreadable: the file was
            // kept under another name, so writing is not blocked and new redactions can be saved.
            if (loaded->keptUnreadableAs)
                readProblem = localized(
                    "The saved redactions of this conversation could not be read, so none are "
                    "shown or exported. Redact again what must stay hidden; the unreadable file "
                    "was kept as %@.",
                    {loaded->keptUnreadableAs->filename().string()});
            saved = std::move(loaded->saved);
        }
    }
    // Also clears the save problem and the unsaved flag, which belonged to the redactions held
    // before this load.
    setRedactionProblems(std::move(readProblem), std::nullopt, false);
    RedactionSnapshot snapshot;
    // try_emplace keeps the first item for a message ID, so a second item with the same ID in the
    // file is dropped.
    for (Redaction& item : saved.items)
        snapshot.manualRedactions.try_emplace(item.messageID, std::move(item));
    snapshot.manualWords = std::move(saved.words);
    snapshot.redactTerms = std::move(saved.terms);
    applyRedactionSnapshot(std::move(snapshot));
}

// Swaps the snapshot in and tells listeners, but neither rebuilds the effective redactions nor
// writes the file. runRedactionEdit and restoreSnapshot call saveRedactions afterwards for both.
void AppModel::applyRedactionSnapshot(RedactionSnapshot snapshot) {
    if (snapshot == snapshot_)
        return;
    snapshot_ = std::move(snapshot);
    emit redactionsChanged();
}

std::string AppModel::historyKey() const {
    // Undo steps are filed under the conversation ID, so undo and redo reach just the steps of the
    // open conversation. With none open the key is the empty string.
    return selectedConversationID_.value_or(std::string());
}

void AppModel::runRedactionEdit(std::string_view actionName,
                                const std::function<void(RedactionSnapshot&)>& edit) {
    RedactionSnapshot before = snapshot_;
    RedactionSnapshot after = before;
    edit(after);
    // An edit without effect leaves no undo step and writes nothing, for example redacting the
    // text of messages that have none.
    if (after == before)
        return;
    // Compared now because both snapshots are moved into the history below.
    bool termsChanged = after.redactTerms != before.redactTerms;
    applyRedactionSnapshot(after);
    history_.record({historyKey(), localized(actionName), std::move(before), std::move(after)});
    emit undoStateChanged();
    saveRedactions(termsChanged);
}

// Picks the messages an edit may touch: those with a row among the loaded ones. The result points
// into the caller's messages, so it must not outlive them.
template <class Rows> std::vector<const Message*> AppModel::ownRows(const Rows& messages) const {
    std::vector<const Message*> out;
    // While the rows on screen are not those of the selected conversation the list is empty. The
    // edit then changes nothing, and no redaction lands in the wrong conversation's file.
    if (!showsSelectedConversation())
        return out;
    for (const Message& message : messages)
        if (indexByKey_.contains(message.evidenceID()))
            out.push_back(&message);
    return out;
}

template <class Rows> void AppModel::redactTextOf(const Rows& messages) {
    runRedactionEdit("Redact Text", [&](RedactionSnapshot& s) {
        for (const Message* message : ownRows(messages)) {
            if (message->shownText().empty())
                continue;
            // An existing entry is reused, so an attachment redaction already made on the message
            // survives.
            auto [entry, inserted] = s.manualRedactions.try_emplace(
                message->evidenceID(), Redaction(message->evidenceID(), {}, false, false));
            entry->second.redactText = true;
            // Empty ranges together with redactText stand for the whole text, so ranges from an
            // earlier partial redaction must go.
            entry->second.setRanges({});
        }
    });
}

void AppModel::redactText(const MessageRows& messages) {
    redactTextOf(messages);
}

void AppModel::redactText(const std::vector<Message>& messages) {
    redactTextOf(messages);
}

template <class Rows> void AppModel::redactAttachmentsOf(const Rows& messages) {
    runRedactionEdit("Redact Attachments", [&](RedactionSnapshot& s) {
        for (const Message* message : ownRows(messages)) {
            if (message->attachments.empty())
                continue;
            // Reusing an existing entry keeps its text redaction and ranges; only the attachment
            // flag is switched on.
            auto [entry, inserted] = s.manualRedactions.try_emplace(
                message->evidenceID(), Redaction(message->evidenceID(), {}, false, false));
            entry->second.redactAttachments = true;
        }
    });
}

void AppModel::redactAttachments(const MessageRows& messages) {
    redactAttachmentsOf(messages);
}

void AppModel::redactAttachments(const std::vector<Message>& messages) {
    redactAttachmentsOf(messages);
}

template <class Rows>
RedactionLogic::Hits AppModel::redactWordOf(std::string_view word, const Rows& messages) {
    std::string trimmed(Unicode::trimWhiteSpace(word));
    // Filled inside the edit, which runs before runRedactionEdit returns. The hits are returned
    // even when the snapshot ends up unchanged.
    RedactionLogic::Hits sum;
    if (trimmed.empty())
        return sum;
    runRedactionEdit("Redact a Word", [&](RedactionSnapshot& s) {
        for (const Message* message : ownRows(messages)) {
            RedactionLogic::Hits found = RedactionLogic::hits(trimmed, *message);
            // Must come before the operator[] below, which would create an empty word list for a
            // message without a hit, and redactedMessageKeys would then list that message.
            if (found.total() <= 0)
                continue;
            sum += found;
            auto& list = s.manualWords[message->evidenceID()];
            list = RedactionLogic::addingTerm(trimmed, std::move(list));
        }
    });
    return sum;
}

RedactionLogic::Hits AppModel::redactWordInMessages(std::string_view word,
                                                    const MessageRows& messages) {
    return redactWordOf(word, messages);
}

RedactionLogic::Hits AppModel::redactWordInMessages(std::string_view word,
                                                    const std::vector<Message>& messages) {
    return redactWordOf(word, messages);
}

RedactionLogic::Hits AppModel::redactWordEverywhere(std::string_view word) {
    std::string trimmed(Unicode::trimWhiteSpace(word));
    if (trimmed.empty())
        return {};
    // The word is kept for the whole conversation without looking for hits first, unlike
    // redactWordOf, which stores it just on messages that contain it.
    runRedactionEdit("Redact a Word", [&](RedactionSnapshot& s) {
        s.redactTerms = RedactionLogic::addingTerm(trimmed, std::move(s.redactTerms));
    });
    // The edit hands the counting to the background, so termHits_ may still hold the last finished
    // count. A word that is not in it yet gives empty hits, and termHitsChanged reports the real
    // ones later.
    for (const auto& [term, hits] : termHits_)
        if (RedactionLogic::sameWord(term, trimmed))
            return hits;
    return {};
}

template <class Rows> void AppModel::removeRedactionsOf(const Rows& messages) {
    runRedactionEdit("Remove Redaction", [&](RedactionSnapshot& s) {
        for (const Message* message : ownRows(messages)) {
            // Removes what was set on the message itself. Conversation-wide words stay, so a
            // message containing one of them can still be redacted afterwards.
            s.manualRedactions.erase(message->evidenceID());
            s.manualWords.erase(message->evidenceID());
        }
    });
}

void AppModel::removeRedactions(const MessageRows& messages) {
    removeRedactionsOf(messages);
}

void AppModel::removeRedactions(const std::vector<Message>& messages) {
    removeRedactionsOf(messages);
}

// Works by key and skips ownRows, so it also removes redactions of messages that have no loaded
// row, the ones hiddenRedactionCount counts.
void AppModel::removeMessageRedaction(const std::string& key) {
    runRedactionEdit("Remove Redaction", [&](RedactionSnapshot& s) {
        s.manualRedactions.erase(key);
        s.manualWords.erase(key);
    });
}

void AppModel::removeRedactionTerm(const std::string& word) {
    // Compares the exact spelling, not with sameWord, so the caller must pass the word as it
    // stands in redactTerms.
    runRedactionEdit("Remove Redaction",
                     [&](RedactionSnapshot& s) { std::erase(s.redactTerms, word); });
}

void AppModel::restoreSnapshot(const RedactionSnapshot& snapshot) {
    // Must be compared before the next line replaces snapshot_, or the words would look unchanged
    // and no recount would start.
    bool termsChanged = snapshot.redactTerms != snapshot_.redactTerms;
    applyRedactionSnapshot(snapshot);
    emit undoStateChanged();
    saveRedactions(termsChanged);
}

bool AppModel::canUndo() const {
    return history_.canUndo(historyKey());
}

bool AppModel::canRedo() const {
    return history_.canRedo(historyKey());
}

void AppModel::undo() {
    // Goes through restoreSnapshot rather than runRedactionEdit, so undoing does not record a step
    // of its own.
    if (auto step = history_.takeUndo(historyKey()))
        restoreSnapshot(step->before);
}

void AppModel::redo() {
    if (auto step = history_.takeRedo(historyKey()))
        restoreSnapshot(step->after);
}

std::string AppModel::undoMenuTitle() const {
    // The stored name was already localized when the edit was recorded, so it only has to be put
    // into the title, giving "Undo Redact Text" for instance.
    if (auto name = history_.undoActionName(historyKey()))
        return localized("Undo %@", {*name});
    return localized("Undo");
}

std::string AppModel::redoMenuTitle() const {
    if (auto name = history_.redoActionName(historyKey()))
        return localized("Redo %@", {*name});
    return localized("Redo");
}

// When the conversation-wide words changed, the rebuild waits for the count, and
// effectiveRedactions_ keeps its former content until then. The file does not wait, since it holds
// the snapshot and not the counted result.
void AppModel::saveRedactions(bool termsChanged) {
    if (termsChanged)
        startTermCounting();
    else
        rebuildEffectiveRedactions();
    writeRedactionFile();
}

void AppModel::retrySavingRedactions() {
    if (canRetrySavingRedactions())
        writeRedactionFile();
}

void AppModel::writeRedactionFile() {
    if (!selectedConversationID_)
        return;
    // The edit still stands in memory. Passing true below marks it unsaved, which makes
    // mayLeaveConversation ask before the conversation is left.
    if (redactionFileBlocked_) {
        setRedactionProblems(
            redactionReadProblem_,
            localized("The redactions could not be saved, because the saved file of this "
                      "conversation could not be read and is left as it is. Export now what "
                      "needs them: they are lost when you quit or open another conversation."),
            true);
        return;
    }
    std::vector<Redaction> items;
    items.reserve(snapshot_.manualRedactions.size());
    for (const auto& [key, redaction] : snapshot_.manualRedactions)
        items.push_back(redaction);
    auto saved = redactionStore_.save(2, std::move(items), snapshot_.redactTerms,
                                      snapshot_.manualWords, *selectedConversationID_);
    if (!saved) {
        // The text goes in as an argument to "%s", so a percent sign in a path or error message is
        // not read as a format.
        syslog(LOG_WARNING, "%s",
               ("Vellumark: could not save redactions: " + description(saved.error())).c_str());
        setRedactionProblems(
            redactionReadProblem_,
            localized("The redactions could not be saved, so the ones on screen are lost when you "
                      "quit or open another conversation. Make room on the disk or make %@ "
                      "writable, then choose Try Again. %@",
                      {redactionStore_.folder().string(), saved.error().reason}),
            true);
        return;
    }
    // A successful write clears the save problem and the unsaved flag but keeps the read problem,
    // which stays until it is dismissed or another load replaces it.
    setRedactionProblems(redactionReadProblem_, std::nullopt, false);
}

void AppModel::startTermCounting() {
    // Each start takes a new number, and a result that carries an older one is dropped on arrival.
    // If the words change twice, giving 4 and then 5, the result of count 4 finds termVersion_ at
    // 5 and changes nothing.
    std::uint64_t version = ++termVersion_;
    termStop_.request_stop();
    // A stop request cannot be taken back, so the new count needs a fresh source; with the old one
    // it would be stopped from the beginning.
    termStop_ = std::stop_source();
    // Without words there is nothing to count. The new version number above already rules out a
    // late result, so the flag and the old hits can be cleared here directly.
    if (snapshot_.redactTerms.empty()) {
        if (termCounting_) {
            termCounting_ = false;
            emit termCountingChanged();
        }
        termRedactions_.clear();
        if (!termHits_.empty()) {
            termHits_.clear();
            emit termHitsChanged();
        }
        rebuildEffectiveRedactions();
        return;
    }
    // The task gets its own copies of the events, the words and the messages_ pointer, so it reads
    // no member of the model in the background.
    std::vector<ConversationEvent> events;
    for (const auto& [id, list] : eventsBefore_)
        events.insert(events.end(), list.begin(), list.end());
    events.insert(events.end(), eventsAfterLast_.begin(), eventsAfterLast_.end());
    if (!termCounting_) {
        termCounting_ = true;
        emit termCountingChanged();
    }
    std::weak_ptr<int> alive = alive_;
    std::shared_ptr<Executor> main = main_;
    background_->post([this, alive, main, version, messages = messages_, events = std::move(events),
                       terms = snapshot_.redactTerms, stop = termStop_.get_token()] {
        auto counted = RedactionLogic::countTermHits(*messages, events, terms, stop);
        if (!counted)
            return;
        main->post([this, alive, version, counted = std::move(*counted)]() mutable {
            // The alive check has to come first: termVersion_ is a member and may only be read
            // while the model still exists.
            if (alive.expired() || version != termVersion_)
                return;
            termRedactions_ = std::move(counted.redactions);
            termHits_ = std::move(counted.hits);
            emit termHitsChanged();
            termCounting_ = false;
            emit termCountingChanged();
            rebuildEffectiveRedactions();
        });
    });
}

void AppModel::rebuildEffectiveRedactions() {
    // Starts from what the conversation-wide words hide and then replaces the entries of messages
    // that have redactions of their own.
    std::unordered_map<std::string, Redaction> result = termRedactions_;
    std::set<std::string> keys;
    for (const auto& [key, value] : snapshot_.manualRedactions)
        keys.insert(key);
    for (const auto& [key, value] : snapshot_.manualWords)
        keys.insert(key);
    for (const std::string& key : keys) {
        // The effective redaction is worked out from the message itself, so a key without a loaded
        // row is left out here although it stays in the snapshot.
        auto position = indexByKey_.find(key);
        if (!position)
            continue;
        std::optional<Redaction> manual;
        if (auto found = snapshot_.manualRedactions.find(key);
            found != snapshot_.manualRedactions.end())
            manual = found->second;
        std::vector<std::string> words;
        if (auto found = snapshot_.manualWords.find(key); found != snapshot_.manualWords.end())
            words = found->second;
        // The conversation-wide words are passed in as well, because the result overwrites the
        // entry that came from termRedactions_ and their hits would otherwise be lost.
        auto effective = RedactionLogic::effectiveRedaction((*messages_)[*position], manual, words,
                                                            snapshot_.redactTerms);
        if (effective)
            result.insert_or_assign(key, std::move(*effective));
        else
            result.erase(key);
    }
    effectiveRedactions_ = std::move(result);
    emit effectiveRedactionsChanged();
    bumpListVersion();
    recomputeTargets();
}

template <class Rows>
std::vector<Redaction> AppModel::redactionsForExportOf(const Rows& messages) const {
    std::vector<Redaction> out;
    for (const Message& message : messages) {
        // During a count effectiveRedactions_ may lack the newest words. Each message is worked
        // out on the spot instead, so an export started right after adding a word already hides
        // it.
        if (termCounting_) {
            // The count of the newest words has not come back: work them out here.
            std::optional<Redaction> manual;
            if (auto found = snapshot_.manualRedactions.find(message.evidenceID());
                found != snapshot_.manualRedactions.end())
                manual = found->second;
            std::vector<std::string> words = redactedWords(message.evidenceID());
            if (auto effective = RedactionLogic::effectiveRedaction(message, manual, words,
                                                                    snapshot_.redactTerms))
                out.push_back(std::move(*effective));
            continue;
        }
        auto found = effectiveRedactions_.find(message.evidenceID());
        if (found == effectiveRedactions_.end())
            continue;
        Redaction copy = found->second;
        copy.messageID = message.evidenceID();
        out.push_back(std::move(copy));
    }
    return out;
}

std::vector<Redaction> AppModel::redactionsForExport(const MessageRows& messages) const {
    return redactionsForExportOf(messages);
}

std::vector<Redaction> AppModel::redactionsForExport(const std::vector<Message>& messages) const {
    return redactionsForExportOf(messages);
}

std::vector<std::string> AppModel::redactedWords(const std::string& key) const {
    auto found = snapshot_.manualWords.find(key);
    return found == snapshot_.manualWords.end() ? std::vector<std::string>{} : found->second;
}

std::vector<std::string> AppModel::redactedMessageKeys() const {
    std::set<std::string> keys;
    for (const auto& [key, value] : snapshot_.manualRedactions)
        keys.insert(key);
    for (const auto& [key, value] : snapshot_.manualWords)
        keys.insert(key);
    std::vector<std::string> out(keys.begin(), keys.end());
    auto order = [&](const std::string& key) {
        // Keys without a loaded row get the largest position and sort last, by key. With rows at 7
        // and 3 and unloaded keys "b" and "a", the order is 3, 7, "a", "b".
        return indexByKey_.find(key).value_or(std::numeric_limits<std::size_t>::max());
    };
    std::stable_sort(out.begin(), out.end(), [&](const std::string& a, const std::string& b) {
        auto oa = order(a);
        auto ob = order(b);
        return oa != ob ? oa < ob : a < b;
    });
    return out;
}

std::int64_t AppModel::hiddenRedactionCount() const {
    std::int64_t count = 0;
    for (const std::string& key : redactedMessageKeys())
        if (!indexByKey_.contains(key))
            ++count;
    return count;
}

// True for a text redaction that has ranges but no words stored with it, so only positions say
// what is hidden. Empty ranges mean the whole text and give false.
bool AppModel::isSavedAsCharacterPositions(const std::string& key) const {
    auto found = snapshot_.manualRedactions.find(key);
    if (found == snapshot_.manualRedactions.end() || !found->second.redactText ||
        found->second.ranges().empty())
        return false;
    return redactedWords(key).empty();
}

} // namespace vellumark
