// WhatsApp in the library: the in-memory store of imported chat exports, the conversation-list
// rows of WhatsApp chats (from the chat databases of open backups and from imported exports), and
// reading such a conversation. WhatsApp conversations never merge with Messages conversations.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/expected.h"
#include "core/library/conversation_index.h"
#include "core/library/library_error.h"
#include "core/library/library_merge.h"
#include "core/library/open_source.h"
#include "core/library/source_entry.h"
#include "core/whatsapp/whatsapp_export_source.h"

namespace vellumark {

class WhatsAppExportStore {
public:
    using Source = std::shared_ptr<WhatsApp::WhatsAppExportSource>;

    // Replaces and closes a source stored under the same id; its place in the order stays.
    void add(Source source);
    void remove(const std::string& entryID);
    std::vector<Source> sources() const;
    Source source(const std::string& entryID) const;
    void closeAll();

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, Source> items_;
    std::vector<std::string> order_;
};

namespace WhatsAppLibrary {

inline constexpr std::string_view backupPrefix = "wa:";
inline constexpr std::string_view exportPrefix = "wa-export:";

// An imported export, or one chat of the chat database of an open backup (on which the item
// holds a lease that whoever asked for the items releases).
struct Item {
    WhatsAppExportStore::Source exportSource;
    std::shared_ptr<OpenSource> backup;
    std::string chatID;
};

struct Read {
    MergedMessages merged;
    std::vector<ConversationEvent> events;
    std::vector<ConversationEvent> earlierEvents;
    std::vector<std::string> notes;
};

bool isWhatsAppConversation(std::string_view conversationID);

// "wa-", 12 characters of the export's digest, "-", 4 of its chat text's digest.
std::string exportEntryID(const WhatsApp::WhatsAppImportPreview& preview);
// "WhatsApp export · <n> messages · .zip" (or ".txt").
SourceEntry exportEntry(const WhatsApp::WhatsAppExportFile& file,
                        const WhatsApp::WhatsAppExportSource& source);
// WhatsApp's errors as the library's: whatsAppImport with the error's sentence, and its title
// when the export itself was the problem (a failed file, storage or hash read has none). A
// cancellation stays a cancellation.
LibraryError importError(const WhatsApp::WhatsAppImportError& error);
LibraryError sourceError(const WhatsApp::WhatsAppSourceError& error);

ConversationIndex indexBackupChats(const std::vector<std::shared_ptr<OpenSource>>& sources,
                                   const std::vector<WhatsAppExportStore::Source>& exports);

Expected<Read, LibraryError> readWhatsAppConversation(const std::vector<Item>& items,
                                                      const std::optional<DayRange>& range,
                                                      std::stop_token stop = {});

} // namespace WhatsAppLibrary
} // namespace vellumark
