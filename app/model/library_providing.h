// The one interface through which the model and the window reach the message library. The core
// library and the sample library both stand behind it; tests put a fake there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/expected.h"
#include "core/base/secure_bytes.h"
#include "core/export_records/export_request.h"
#include "core/library/access_status.h"
#include "core/library/library_conversation.h"
#include "core/library/library_error.h"
#include "core/library/source_entry.h"
#include "core/model/conversation_event.h"
#include "core/model/date_ranges.h"
#include "core/model/message.h"
#include "core/whatsapp/whatsapp_export_file.h"
#include "core/whatsapp/whatsapp_export_types.h"

namespace vellumark {

// The published properties, for observers that repaint only what changed.
enum class LibraryProperty {
    sources,
    conversations,
    accessStatus,
    isLoading,
    hasRefreshed,
    lastError,
};

template <class T> using LibraryResult = Expected<T, LibraryError>;
template <class T> using LibraryCompletion = std::function<void(LibraryResult<T>)>;

// What a read of one conversation asks for: no range reads every date, no source list every
// member source.
struct MessageQuery {
    std::string conversationID;
    std::optional<DayRange> dateRange;
    std::optional<std::vector<std::string>> sourceIDs;
    friend bool operator==(const MessageQuery&, const MessageQuery&) = default;
};

using ExportProgress = std::function<void(double fraction, const std::string& step)>;

// Every member is used on the main thread, and every completion is called there, exactly once,
// after the call has returned. A stop token that asks to stop makes the completion carry the
// cancelled case (or never run a result the caller has stopped waiting for). Each change of a
// published property is announced to the observer after it happened.
class LibraryProviding {
public:
    virtual ~LibraryProviding() = default;

    virtual const std::vector<SourceEntry>& sources() const = 0;
    virtual const std::vector<LibraryConversation>& conversations() const = 0;
    virtual AccessStatus accessStatus() const = 0;
    virtual bool isLoading() const = 0;
    virtual bool hasRefreshed() const = 0;
    virtual const std::optional<LibraryError>& lastError() const = 0;

    // One observer: the model, which re-announces every change as its own.
    virtual void setChangeObserver(std::function<void(LibraryProperty)> observer) = 0;

    virtual void refresh(std::function<void()> done) = 0;
    virtual void unlock(const std::string& sourceID, SecureBytes password,
                        LibraryCompletion<void> done) = 0;
    // Remembers the folder and starts a refresh without waiting for it.
    virtual void addBackupFolder(const std::filesystem::path& folder) = 0;
    virtual void messages(const MessageQuery& query, std::stop_token stop,
                          LibraryCompletion<std::vector<Message>> done) = 0;
    virtual void events(const MessageQuery& query, std::stop_token stop,
                        LibraryCompletion<std::vector<ConversationEvent>> done) = 0;
    virtual void attachmentURL(const Attachment& attachment,
                               LibraryCompletion<std::optional<std::filesystem::path>> done) = 0;
    virtual void closeAll() = 0;
    // Reads the chosen export (.txt, .zip or folder) without importing it. A result is never
    // null; the import sheet asks its questions from the file's preview.
    virtual void
    openWhatsAppExport(const std::vector<std::filesystem::path>& urls, std::stop_token stop,
                       LibraryCompletion<WhatsApp::WhatsAppExportFile::Opened> done) = 0;
    virtual void importWhatsAppExport(const WhatsApp::WhatsAppExportFile::Opened& file,
                                      const WhatsApp::WhatsAppParseOptions& options,
                                      std::optional<std::string> ownerName, std::stop_token stop,
                                      LibraryCompletion<SourceEntry> done) = 0;
    virtual void removeWhatsAppExport(const std::string& sourceID, std::function<void()> done) = 0;
    // The first progress call is 0 with "Reading messages"; later ones may come from any thread.
    virtual void exportConversation(const ExportRequest& request, ExportProgress progress,
                                    std::stop_token stop,
                                    LibraryCompletion<ExportSummary> done) = 0;
};

} // namespace vellumark
