// The one object through which the window reaches every message source: it publishes the sources,
// the merged conversation list, the access status, a loading flag, a first-refresh flag and the
// last error, and offers refresh, unlock, search folders, reading, attachments, calls and closing.
// Every member is used on the main thread (the executor's); blocking work runs on the background
// executor, and every completion is delivered on the main thread after the call returned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/executor.h"
#include "core/base/expected.h"
#include "core/base/secure_bytes.h"
#include "core/export/bundle_request.h"
#include "core/export_records/export_request.h"
#include "core/library/access_status.h"
#include "core/library/background_threads.h"
#include "core/library/conversation_index.h"
#include "core/library/library_conversation.h"
#include "core/library/library_error.h"
#include "core/library/library_locations.h"
#include "core/library/library_reading.h"
#include "core/library/open_source.h"
#include "core/library/source_discovery.h"
#include "core/library/source_entry.h"
#include "core/library/whatsapp_library.h"
#include "core/model/call.h"
#include "core/model/conversation_event.h"
#include "core/model/date_ranges.h"
#include "core/model/message.h"

namespace vellumark {

// The published values, for observers that repaint only what changed.
enum class LibraryField {
    sources,
    conversations,
    accessStatus,
    isLoading,
    hasRefreshed,
    lastError
};

template <class T> using LibraryCallback = std::function<void(Expected<T, LibraryError>)>;

class VellumarkLibrary {
public:
    // Reads nothing and starts nothing. Without a background executor the library runs its work
    // on threads of its own, stopped and joined when it is destroyed.
    VellumarkLibrary(LibraryLocations locations, Executor& mainExecutor,
                     Executor* backgroundExecutor = nullptr);
    // Stops background work, then closes every open source.
    ~VellumarkLibrary();
    VellumarkLibrary(const VellumarkLibrary&) = delete;
    VellumarkLibrary& operator=(const VellumarkLibrary&) = delete;

    const std::vector<SourceEntry>& sources() const { return sources_; }
    const std::vector<LibraryConversation>& conversations() const { return conversations_; }
    AccessStatus accessStatus() const { return accessStatus_; }
    bool isLoading() const { return isLoading_; }
    bool hasRefreshed() const { return hasRefreshed_; }
    const std::optional<LibraryError>& lastError() const { return lastError_; }
    const LibraryLocations& locations() const { return locations_; }
    OpenSourceStore& store() { return *store_; }

    // Called after each assignment of a published value, also when the value did not change.
    void setChangeObserver(std::function<void(LibraryField)> observer);

    void refresh(std::function<void()> done = {});
    void reloadConversations(std::function<void()> done = {});
    void unlock(const std::string& sourceID, SecureBytes password, LibraryCallback<void> done);

    void addBackupFolder(const std::filesystem::path& folder);
    void removeBackupFolder(const std::filesystem::path& folder);
    void setMessagesFolder(const std::optional<std::filesystem::path>& folder);
    void setAddressBookFolder(const std::optional<std::filesystem::path>& folder);
    void setFolders(const std::optional<std::filesystem::path>& messagesFolder,
                    const std::optional<std::filesystem::path>& addressBookFolder,
                    const std::vector<std::filesystem::path>& backupFolders);

    // No range reads every date; no source list reads every member source.
    void messages(const std::string& conversationID, std::optional<DayRange> range,
                  std::optional<std::vector<std::string>> sourceIDs, std::stop_token stop,
                  LibraryCallback<std::vector<Message>> done);
    void events(const std::string& conversationID, std::optional<DayRange> range,
                std::optional<std::vector<std::string>> sourceIDs, std::stop_token stop,
                LibraryCallback<std::vector<ConversationEvent>> done);
    // The whole read: merged messages, notes and events (used by the export).
    void readMerged(const std::string& conversationID, std::optional<DayRange> range,
                    std::optional<std::vector<std::string>> sourceIDs, std::stop_token stop,
                    LibraryCallback<LibraryReading::ConversationRead> done);
    void calls(const std::string& conversationID, std::optional<DayRange> range,
               std::optional<std::vector<std::string>> sourceIDs, std::stop_token stop,
               LibraryCallback<std::vector<Call>> done);

    // Any thread. Nothing when the attachment cannot be found.
    Expected<std::optional<std::filesystem::path>, LibraryError>
    materializeAttachment(const Attachment& attachment);
    // Any thread. False when the attachment cannot be found.
    Expected<bool, LibraryError> copyAttachment(const Attachment& attachment,
                                                const std::filesystem::path& destination);
    void attachmentURL(const Attachment& attachment,
                       LibraryCallback<std::optional<std::filesystem::path>> done);

    void closeAll();

    // The first progress report is 0 with "Reading messages", made before anything is read;
    // later ones come from the export's thread.
    void exportConversation(const ExportRequest& request, ExportProgress progress,
                            std::stop_token stop, LibraryCallback<ExportSummary> done);
    // The request with its picks and redactions moved onto the merged messages' ids.
    static ExportRequest resolveRequestIDs(const ExportRequest& request,
                                           const std::vector<Message>& messages);
    // The folders a database attachment path must stay inside (Mac source only).
    AttachmentRoots attachmentRootsFunction() const;

    // Reads the chosen export files so the import questions can be asked; needs no library.
    void openWhatsAppExport(const std::vector<std::filesystem::path>& urls, std::stop_token stop,
                            LibraryCallback<WhatsApp::WhatsAppExportFile::Opened> done);
    // Builds the source with the user's answers and lists it; the same file again replaces it.
    void importWhatsAppExport(WhatsApp::WhatsAppExportFile::Opened opened,
                              WhatsApp::WhatsAppParseOptions options,
                              std::optional<std::string> ownerName, std::stop_token stop,
                              LibraryCallback<SourceEntry> done);
    void removeWhatsAppExport(const std::string& sourceID, std::function<void()> done = {});
    // The stored WhatsApp exports; tests look at and change them behind the library.
    WhatsAppExportStore& whatsAppStore() { return *waStore_; }
    // The readable items of a WhatsApp conversation; backup items hold a lease. Members whose
    // source cannot be read are added to `notRead` when it is given.
    std::vector<WhatsAppLibrary::Item>
    whatsAppItems(const std::vector<ConversationMember>& members,
                  const std::optional<std::vector<std::string>>& sourceIDs,
                  std::vector<LibraryReading::SourceNotRead>* notRead = nullptr);

    std::vector<std::shared_ptr<OpenSource>> openSourcesInOrder() const;
    std::vector<std::string> allWarnings() const;
    static int removeAbandonedSessions();

    // The export fingerprints of the sources read, each source once.
    static Expected<std::vector<SourceFingerprint>, LibraryError>
    sourceFingerprints(const std::vector<std::shared_ptr<OpenSource>>& sources);

private:
    struct RefreshState;
    struct Shared;
    struct ExportRun;
    // The chats to read, each under a lease, and the member sources that cannot be read now.
    struct MemberSelection {
        std::vector<LibraryReading::Member> leased;
        std::vector<LibraryReading::SourceNotRead> notRead;
    };

    void setSources(std::vector<SourceEntry> value);
    void setConversations(std::vector<LibraryConversation> value);
    void setAccessStatus(AccessStatus value);
    void setHasRefreshed(bool value);
    void setLastError(std::optional<LibraryError> value);
    void changeLoadCount(int delta);
    void announce(LibraryField field);

    template <class T> void inBackground(std::function<T()> work, std::function<void(T)> then);
    template <class T>
    void detached(std::stop_token stop, std::function<T(std::stop_token)> work,
                  std::function<void(T)> then);

    void applyDiscovery(std::shared_ptr<RefreshState> state, std::function<void()> done);
    void openNext(std::shared_ptr<RefreshState> state, std::size_t index,
                  std::function<void()> done);
    void finishApply(std::shared_ptr<RefreshState> state, std::function<void()> done);
    void rebuildConversations(std::vector<LibraryError> problems, std::function<void()> done);
    void prepareSources(const std::string& conversationID,
                        const std::optional<std::vector<std::string>>& sourceIDs,
                        std::function<void(std::optional<LibraryError>)> done);
    void prepareNext(std::shared_ptr<std::vector<std::string>> ids, std::size_t index,
                     std::shared_ptr<std::optional<LibraryError>> problem,
                     LibraryLocations locations,
                     std::function<void(std::optional<LibraryError>)> done);
    Expected<MemberSelection, LibraryError>
    conversationMembers(const std::string& conversationID,
                        const std::optional<std::vector<std::string>>& sourceIDs);
    // A member source that is not open, described from its last discovery, with the reason its
    // published entry gives.
    LibraryReading::SourceNotRead notReadSource(const std::string& entryID) const;
    // Publishes on the entry that its source could not be opened again and why: it is listed
    // locked or unreadable, with a warning that its messages are left out.
    void markNotRead(const std::string& entryID, const LibraryError& error);
    // A WhatsApp conversation's read; with `needsItems`, no readable item fails it.
    void readWhatsApp(const std::string& conversationID, std::optional<DayRange> range,
                      std::optional<std::vector<std::string>> sourceIDs, bool needsItems,
                      std::stop_token stop, LibraryCallback<LibraryReading::ConversationRead> done);
    // The entry's place in the published source list; unlisted ones come after all others.
    std::size_t sidebarPosition(const std::string& entryID) const;
    std::vector<ConversationMember> memberOrder(std::vector<ConversationMember> members) const;
    void setEntry(const std::string& id, const std::function<void(SourceEntry&)>& change);
    std::shared_ptr<OpenSource> openForAttachment(const Attachment& attachment);
    void exportWhatsAppConversation(const ExportRequest& request, const LibraryConversation& row,
                                    std::shared_ptr<ExportRun> run, ExportProgress progress,
                                    std::stop_token stop, LibraryCallback<ExportSummary> done);
    MaterializeAttachment materializeFunction() const;
    static Expected<std::optional<std::filesystem::path>, LibraryError>
    materializeIn(const OpenSourceStore& store, const WhatsAppExportStore& waStore,
                  const Attachment& attachment);

    Executor& main_;
    std::unique_ptr<BackgroundThreads> ownThreads_;
    Executor& background_;
    std::shared_ptr<Shared> shared_;

    std::vector<SourceEntry> sources_;
    std::vector<LibraryConversation> conversations_;
    AccessStatus accessStatus_ = AccessStatus::granted;
    bool isLoading_ = false;
    bool hasRefreshed_ = false;
    std::optional<LibraryError> lastError_;
    LibraryLocations locations_;
    std::shared_ptr<OpenSourceStore> store_;
    std::shared_ptr<WhatsAppExportStore> waStore_;
    std::map<std::string, DiscoveredSource> discovered_;
    std::map<std::string, std::vector<ConversationMember>> members_;
    std::vector<SourceEntry> waEntries_;
    std::int64_t loadCount_ = 0;
    std::function<void(LibraryField)> observer_;
    // Exports under way, so that closing every source stops them first.
    std::vector<std::weak_ptr<ExportRun>> exportRuns_;
};

} // namespace vellumark
