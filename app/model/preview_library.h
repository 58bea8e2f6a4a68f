// A library of made-up sources, conversations and messages behind the same interface as the core
// library, for a first look (--sample), the window's tests and screenshots. WhatsApp exports are
// opened for real; importing one is refused. Exports are real exhibits of the sample messages.
#pragma once

#include <map>
#include <memory>

#include "core/base/executor.h"

#include "app/model/library_providing.h"

namespace vellumark {

class PreviewLibrary final : public LibraryProviding {
public:
    static constexpr std::string_view samplePassword = "kelp";
    // 1 January 2026, 00:00 UTC.
    static constexpr double baseUnixSeconds = 1'767'225'600;
    static constexpr double messageSpacing = 2'400;
    static constexpr std::string_view importRefusal =
        "WhatsApp import is not available with sample data.";
    // The source note of a sample exhibit, which reads no message store.
    static constexpr std::string_view sampleSourceNote =
        "Sample data: these messages were made up to try Vellumark; no message store was read.";

    // Pauses are posted on `main`, the thread that calls the library. WhatsApp exports are read
    // on `background`; without one the library reads them on a worker thread of its own.
    explicit PreviewLibrary(std::shared_ptr<Executor> main,
                            std::shared_ptr<Executor> background = nullptr);

    const std::vector<SourceEntry>& sources() const override { return sources_; }
    const std::vector<LibraryConversation>& conversations() const override {
        return conversations_;
    }
    AccessStatus accessStatus() const override { return AccessStatus::granted; }
    bool isLoading() const override { return isLoading_; }
    bool hasRefreshed() const override { return hasRefreshed_; }
    const std::optional<LibraryError>& lastError() const override { return lastError_; }
    void setChangeObserver(std::function<void(LibraryProperty)> observer) override;

    void refresh(std::function<void()> done) override;
    void unlock(const std::string& sourceID, SecureBytes password,
                LibraryCompletion<void> done) override;
    void addBackupFolder(const std::filesystem::path& folder) override;
    void messages(const MessageQuery& query, std::stop_token stop,
                  LibraryCompletion<std::vector<Message>> done) override;
    void events(const MessageQuery& query, std::stop_token stop,
                LibraryCompletion<std::vector<ConversationEvent>> done) override;
    void attachmentURL(const Attachment& attachment,
                       LibraryCompletion<std::optional<std::filesystem::path>> done) override;
    void closeAll() override;
    void openWhatsAppExport(const std::vector<std::filesystem::path>& urls, std::stop_token stop,
                            LibraryCompletion<WhatsApp::WhatsAppExportFile::Opened> done) override;
    void importWhatsAppExport(const WhatsApp::WhatsAppExportFile::Opened& file,
                              const WhatsApp::WhatsAppParseOptions& options,
                              std::optional<std::string> ownerName, std::stop_token stop,
                              LibraryCompletion<SourceEntry> done) override;
    void removeWhatsAppExport(const std::string& sourceID, std::function<void()> done) override;
    void exportConversation(const ExportRequest& request, ExportProgress progress,
                            std::stop_token stop, LibraryCompletion<ExportSummary> done) override;

    void loadSampleData();
    // The generated messages of a conversation, filtered as a read asks.
    std::vector<Message> sampleMessages(const MessageQuery& query);

private:
    void announce(LibraryProperty property);
    std::vector<Message> generate(const std::string& conversationID) const;

    std::shared_ptr<Executor> main_;
    std::shared_ptr<Executor> background_;
    std::vector<SourceEntry> sources_;
    std::vector<LibraryConversation> conversations_;
    bool isLoading_ = false;
    bool hasRefreshed_ = false;
    std::optional<LibraryError> lastError_;
    bool unlocked_ = false;
    std::map<std::string, std::vector<Message>> cache_;
    std::function<void(LibraryProperty)> observer_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace vellumark
