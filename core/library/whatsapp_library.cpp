// The notes here are fixed English sentences that describe how WhatsApp data was read; they go
// into an export's source notes as they are.
#include "core/library/whatsapp_library.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/base/locale_numbers.h"
#include "core/library/library_reading.h"

namespace vellumark {

// Keeps the opened WhatsApp exports and turns WhatsApp chats, from exports and iPhone backups,
// into library conversations and readable message lists. The store guards its map and its order
// list with one lock and closes sources only after letting go of it; adding an ID again replaces
// the source but keeps its place. Indexing groups backup chats under prefixed conversation IDs and
// records which source and chat stand behind each. Reading takes those members as items, prefixes
// backup IDs with their source, and merges the lists with the most recently captured first.
void WhatsAppExportStore::add(Source source) {
    Source replaced;
    {
        std::lock_guard guard(lock_);
        auto& slot = items_[source->entryID()];
        replaced = std::move(slot);
        if (!replaced)
            order_.push_back(source->entryID());
        slot = std::move(source);
    }
    // Closed outside the lock, so other users of the store do not wait for it.
    if (replaced)
        replaced->close();
}

// An unknown ID changes nothing. The source leaves the map before it is closed, so a new lookup
// cannot return it while it closes.
void WhatsAppExportStore::remove(const std::string& entryID) {
    Source removed;
    {
        std::lock_guard guard(lock_);
        if (auto found = items_.find(entryID); found != items_.end()) {
            removed = std::move(found->second);
            items_.erase(found);
        }
        std::erase(order_, entryID);
    }
    if (removed)
        removed->close();
}

// Returns a snapshot in the order of adding; the pointers keep the sources alive even if they are
// removed later, though they may be closed by then.
std::vector<WhatsAppExportStore::Source> WhatsAppExportStore::sources() const {
    std::lock_guard guard(lock_);
    std::vector<Source> list;
    for (const std::string& id : order_) {
        if (auto found = items_.find(id); found != items_.end())
            list.push_back(found->second);
    }
    return list;
}

WhatsAppExportStore::Source WhatsAppExportStore::source(const std::string& entryID) const {
    std::lock_guard guard(lock_);
    auto found = items_.find(entryID);
    return found == items_.end() ? nullptr : found->second;
}

// The swap empties the store in one step under the lock, and the closing then works on a private
// map.
void WhatsAppExportStore::closeAll() {
    std::unordered_map<std::string, Source> taken;
    {
        std::lock_guard guard(lock_);
        taken.swap(items_);
        order_.clear();
    }
    for (auto& [id, source] : taken)
        source->close();
}

namespace WhatsAppLibrary {
namespace {

constexpr std::string_view backupLabel = "WhatsApp in iPhone backup";

// Chats with the same identifier share a key and are grouped across backups. Without one the key
// names the source and the chat, such as "pk:b1:12", so the chat is not joined with one from
// another backup.
std::string chatKey(const Conversation& chat, const OpenSource& source) {
    if (chat.chatIdentifier && !chat.chatIdentifier->empty())
        return *chat.chatIdentifier;
    return "pk:" + source.entryID + ":" + chat.id;
}

template <class T>
std::vector<T> withinRange(const std::vector<T>& list, const std::optional<DayRange>& range) {
    if (!range)
        return list;
    std::vector<T> kept;
    for (const T& item : list) {
        if (range->contains(item.date))
            kept.push_back(item);
    }
    return kept;
}

// Two backups can use the same chat store ID for different messages, so "12" from source "b1"
// becomes "b1:12". The source ID on the attachments is what later lets the export find their
// roots.
void rewrite(Message& message, const std::string& entryID) {
    message.id = entryID + ":" + message.id;
    message.followIdentifierRules();
    for (Attachment& attachment : message.attachments)
        attachment.sourceEntryID = entryID;
}

// A cancellation keeps its own kind, so that it is not shown as an unreadable backup.
LibraryError chatStoreError(const WhatsAppChatStoreError& error) {
    if (error.isCancellation())
        return LibraryError::of(LibraryError::Kind::cancelled);
    return LibraryError::backupUnreadable(description(error));
}

} // namespace

bool isWhatsAppConversation(std::string_view conversationID) {
    return conversationID.starts_with(backupPrefix) || conversationID.starts_with(exportPrefix);
}

// Built from content digests alone: "ab12cd34ef567890" and "9f8e7d" give "wa-ab12cd34ef56-9f8e".
// The same content therefore gets the same ID, whatever the file is called.
std::string exportEntryID(const WhatsApp::WhatsAppImportPreview& preview) {
    return "wa-" + preview.sha256.substr(0, 12) + "-" + preview.textSHA256.substr(0, 4);
}

SourceEntry exportEntry(const WhatsApp::WhatsAppExportFile& file,
                        const WhatsApp::WhatsAppExportSource& source) {
    SourceEntry entry;
    entry.id = source.entryID();
    entry.kind = SourceEntry::Kind::whatsAppExport(file.url);
    entry.title = file.preview.title;
    entry.subtitle = "WhatsApp export \u00B7 " +
                     formattedCount(static_cast<std::int64_t>(source.messageCount())) +
                     " messages \u00B7 " + (file.preview.isZip ? ".zip" : ".txt");
    return entry;
}

LibraryError importError(const WhatsApp::WhatsAppImportError& error) {
    if (error.isCancelled())
        return LibraryError::of(LibraryError::Kind::cancelled);
    return LibraryError::whatsAppImport(description(error), title(error));
}

LibraryError sourceError(const WhatsApp::WhatsAppSourceError& error) {
    if (error.isCancelled())
        return LibraryError::of(LibraryError::Kind::cancelled);
    // An import error wrapped in a source error is unwrapped, which keeps its title; the other
    // kinds have none.
    if (error.kind == WhatsApp::WhatsAppSourceError::Kind::import)
        return importError(error.importError);
    return LibraryError::whatsAppImport(description(error), std::nullopt);
}

// Builds one row for each group of matching backup chats and one for each export, along with the
// members needed to read them.
ConversationIndex indexBackupChats(const std::vector<std::shared_ptr<OpenSource>>& sources,
                                   const std::vector<WhatsAppExportStore::Source>& exports) {
    ConversationIndex index;
    struct Entry {
        Conversation chat;
        ConversationMember member;
    };
    // The map sorts by key, so this list keeps the order in which the chats were first met.
    std::vector<std::string> keyOrder;
    std::map<std::string, std::vector<Entry>> groups;
    for (const auto& source : sources) {
        if (!source->whatsApp)
            continue;
        auto chats = source->whatsApp->conversations();
        // An unreadable backup is recorded as a problem and the remaining sources are still
        // indexed.
        if (!chats) {
            index.problems.push_back(
                LibraryError::backupUnreadable("WhatsApp: " + description(chats.error())));
            continue;
        }
        for (Conversation& chat : *chats) {
            if (chat.messageCount <= 0)
                continue;
            std::string key = chatKey(chat, *source);
            auto& group = groups[key];
            if (group.empty())
                keyOrder.push_back(key);
            // Has to be built before the chat is moved into the group, because it copies the
            // chat's ID.
            ConversationMember member{source->entryID, chat.id};
            group.push_back(Entry{std::move(chat), std::move(member)});
        }
    }
    for (const std::string& key : keyOrder) {
        const auto& group = groups[key];
        std::size_t base = 0;
        // The copy with the most messages supplies the row's details, and a tie keeps the earlier
        // one: counts of 120, 300 and 300 choose the second. The row shows that copy's count, not
        // a sum.
        for (std::size_t i = 1; i < group.size(); ++i) {
            if (group[i].chat.messageCount > group[base].chat.messageCount)
                base = i;
        }
        Conversation conversation = group[base].chat;
        conversation.id = std::string(backupPrefix) + key;
        // Cleared so that every copy goes through the same comparison. Copies covering 2019 to
        // 2022 and 2021 to 2024 give a row from 2019 to 2024.
        conversation.firstDate.reset();
        conversation.lastDate.reset();
        std::vector<std::string> sourceIDs;
        std::vector<ConversationMember> members;
        for (const Entry& entry : group) {
            if (entry.chat.firstDate &&
                (!conversation.firstDate || *entry.chat.firstDate < *conversation.firstDate))
                conversation.firstDate = entry.chat.firstDate;
            if (entry.chat.lastDate &&
                (!conversation.lastDate || *entry.chat.lastDate > *conversation.lastDate))
                conversation.lastDate = entry.chat.lastDate;
            // Sources are listed once, but members are all kept: two chats of one backup under the
            // same key give one source and two members.
            if (std::find(sourceIDs.begin(), sourceIDs.end(), entry.member.entryID) ==
                sourceIDs.end())
                sourceIDs.push_back(entry.member.entryID);
            members.push_back(entry.member);
        }
        index.members[conversation.id] = members;
        index.conversations.push_back(
            LibraryConversation{conversation.id, conversation, sourceIDs});
    }
    // An export gets a row of its own and is not grouped with backup chats, even if it holds the
    // same conversation.
    for (const auto& exported : exports) {
        Conversation conversation = exported->conversation();
        conversation.id = std::string(exportPrefix) + exported->entryID();
        index.members[conversation.id] = {ConversationMember{exported->entryID(), ""}};
        index.conversations.push_back(
            LibraryConversation{conversation.id, conversation, {exported->entryID()}});
    }
    return index;
}

// Reads the items one by one and merges the results. A failing item ends the whole read, and a
// stop is checked before each of them.
Expected<Read, LibraryError> readWhatsAppConversation(const std::vector<Item>& items,
                                                      const std::optional<DayRange>& range,
                                                      std::stop_token stop) {
    struct List {
        std::vector<Message> messages;
        std::optional<Date> capturedAt;
    };
    std::vector<List> lists;
    std::vector<std::vector<ConversationEvent>> eventLists;
    std::vector<std::vector<ConversationEvent>> earlierLists;
    std::set<std::string> noted;
    Read read;
    bool readBackup = false;
    for (const Item& item : items) {
        if (stop.stop_requested())
            return Unexpected(LibraryError::of(LibraryError::Kind::cancelled));
        if (item.backup && item.backup->whatsApp) {
            const OpenSource& source = *item.backup;
            std::optional<Date> start = range ? std::optional(range->lowerBound) : std::nullopt;
            std::optional<Date> end = range ? std::optional(range->upperBound) : std::nullopt;
            auto contents = source.whatsApp->chatContents(item.chatID, start, end, stop);
            // Reading fails when a source is closed during the work, so the closed state is asked
            // first and is not mistaken for a damaged backup.
            if (!contents)
                return Unexpected(source.isClosed()
                                      ? LibraryError::of(LibraryError::Kind::sourceNotFound)
                                      : chatStoreError(contents.error()));
            readBackup = true;
            for (Message& message : contents->messages)
                rewrite(message, source.entryID);
            for (ConversationEvent& event : contents->events)
                event.id = source.entryID + ":" + event.id;
            lists.push_back(List{std::move(contents->messages), source.info().capturedAt});
            eventLists.push_back(std::move(contents->events));
            // A second read fetches what happened before the range, and only its events are used.
            // It ends a millisecond before the lower bound, so an event exactly on the bound is
            // not returned by both reads: a bound of 1000 seconds gives 999.999.
            if (range) {
                auto earlier = source.whatsApp->chatContents(
                    item.chatID, std::nullopt, range->lowerBound.addingSeconds(-0.001), stop);
                if (!earlier)
                    return Unexpected(source.isClosed()
                                          ? LibraryError::of(LibraryError::Kind::sourceNotFound)
                                          : chatStoreError(earlier.error()));
                for (ConversationEvent& event : earlier->events)
                    event.id = source.entryID + ":" + event.id;
                earlierLists.push_back(std::move(earlier->events));
            }
            const std::string label(backupLabel);
            // Notes about the backup as a whole are added once, even if several of its chats are
            // read. The two notes below this block depend on the single chat and are added for
            // each.
            if (noted.insert(source.entryID).second) {
                read.notes.push_back(label +
                                     ": read from ChatStorage.sqlite, WhatsApp's own database; "
                                     "times are exact and carry no time zone assumption.");
                for (const std::string& issue : sourceReadIssues(source)) {
                    if (issue.starts_with("WhatsApp"))
                        read.notes.push_back(issue);
                }
                read.notes.push_back(label +
                                     ": reactions to messages are not part of this export.");
                read.notes.push_back(
                    label + ": where WhatsApp keeps its own \u201Cedited\u201D mark is not "
                            "known, so a message shown without one may still have been "
                            "edited. Differences between two backups are shown.");
            }
            if (contents->usesLinkedIDs)
                read.notes.push_back(
                    label + ": some senders are stored only as WhatsApp IDs (not phone "
                            "numbers) and are shown as \u201CWhatsApp ID\u201D followed by "
                            "the number WhatsApp stored.");
            if (contents->undated > 0)
                read.notes.push_back(
                    label + ": " + std::to_string(contents->undated) +
                    " message(s) of this chat have no readable date and are not included.");
            continue;
        }
        if (!item.exportSource)
            continue;
        const auto& exported = *item.exportSource;
        // Without a capture time, an export's list sorts behind the dated backups.
        lists.push_back(List{exported.messagesWithin(range), std::nullopt});
        eventLists.push_back(withinRange(exported.events(), range));
        if (range) {
            std::vector<ConversationEvent> earlier;
            for (const ConversationEvent& event : exported.events()) {
                // Strictly earlier than the lower bound, so an event on the bound itself is left
                // to the range.
                if (event.date < range->lowerBound)
                    earlier.push_back(event);
            }
            earlierLists.push_back(std::move(earlier));
        }
        if (noted.insert(exported.entryID()).second) {
            for (const std::string& note : exported.notes())
                read.notes.push_back(exported.info().label + ": " + note);
        }
    }

    if (!readBackup && lists.size() == 1) {
        // Every message was found once, in the export itself.
        read.merged.messages = std::move(lists.front().messages);
    } else {
        // Newest capture first and undated lists last: days 10, none and 20 become 20, 10, none.
        // The sort is stable, so undated lists keep the order of their items.
        std::stable_sort(lists.begin(), lists.end(), [](const List& a, const List& b) {
            if (!a.capturedAt || !b.capturedAt)
                return a.capturedAt.has_value() && !b.capturedAt.has_value();
            return *a.capturedAt > *b.capturedAt;
        });
        std::vector<std::vector<Message>> messageLists;
        for (List& list : lists)
            messageLists.push_back(std::move(list.messages));
        auto merged = LibraryMerge::mergeMessages(std::move(messageLists), stop);
        // The merge takes the stop token, and its failure is reported as a cancellation.
        if (!merged)
            return Unexpected(LibraryError::of(LibraryError::Kind::cancelled));
        read.merged = std::move(*merged);
    }
    // The event lists were not sorted with the messages and are still in the order of the items.
    read.events = LibraryReading::mergeEvents(eventLists);
    read.earlierEvents = LibraryReading::mergeEvents(earlierLists);
    return read;
}

} // namespace WhatsAppLibrary
} // namespace vellumark
