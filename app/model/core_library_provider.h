// The user's own message library behind the model's library interface: the core library over the
// default locations under the home folder, with its results kept to the interface's promises.
#pragma once

#include <atomic>
#include <memory>

#include "core/base/executor.h"
#include "core/library/vellumark_library.h"

#include "app/model/library_providing.h"

namespace vellumark {

class CoreLibraryProvider final : public LibraryProviding {
public:
    // Completions and published changes reach the caller on `main`. Background work runs on
    // `background` when given, else on threads the library starts for each task and joins when
    // it is destroyed. Tasks waiting on `background` post to `main`, so `main` must outlive them.
    explicit CoreLibraryProvider(std::shared_ptr<Executor> main,
                                 std::shared_ptr<Executor> background = nullptr,
                                 LibraryLocations locations = LibraryLocations());
    ~CoreLibraryProvider() override;
    CoreLibraryProvider(const CoreLibraryProvider&) = delete;
    CoreLibraryProvider& operator=(const CoreLibraryProvider&) = delete;

    const std::vector<SourceEntry>& sources() const override { return library_->sources(); }
    const std::vector<LibraryConversation>& conversations() const override {
        return library_->conversations();
    }
    AccessStatus accessStatus() const override { return library_->accessStatus(); }
    bool isLoading() const override { return library_->isLoading(); }
    bool hasRefreshed() const override { return library_->hasRefreshed(); }
    const std::optional<LibraryError>& lastError() const override { return library_->lastError(); }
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

private:
    // Marks the end of one forwarded call: completions the library gives before it are posted.
    class Call {
    public:
        Call() : returned_(std::make_shared<std::atomic<bool>>(false)) {}
        ~Call() { returned_->store(true); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        const std::shared_ptr<std::atomic<bool>>& returned() const { return returned_; }

    private:
        std::shared_ptr<std::atomic<bool>> returned_;
    };

    template <class Result>
    std::function<void(Result)> afterReturn(const Call& call, std::function<void(Result)> done);
    std::function<void()> afterReturn(const Call& call, std::function<void()> done);
    // A read whose caller stopped waiting ends cancelled, even when its answer was already made.
    template <class T>
    static LibraryCompletion<T> cancelledOnceStopped(std::stop_token stop,
                                                     LibraryCompletion<T> done);

    std::shared_ptr<Executor> main_;
    std::shared_ptr<Executor> background_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Last, so it is stopped and closed while the executors it uses are still held.
    std::unique_ptr<VellumarkLibrary> library_;
};

} // namespace vellumark
