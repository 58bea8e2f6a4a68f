// A library for the model's tests: it records every call and completes the reads only when the
// test says, on the test's executor, as the real library delivers them on the main thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/executor.h"

#include "app/model/library_providing.h"

namespace vellumark::Fixtures {

// Treats calls in two ways. Reads of messages and events, and the opening and importing of chat
// exports, wait in public queues with their stop token and completion; refresh, unlock,
// attachment, export and removal calls post their completion to the main executor right away. A
// test looks into a queue, then lets the oldest read finish through an answer method or calls a
// waiting completion itself. The fake does not act on stop tokens, so a cancelled call stays
// queued and can still be answered late.
class FakeLibrary final : public LibraryProviding {
public:
    struct PendingMessages {
        MessageQuery query;
        // Kept so that a test can see whether the model cancelled this read.
        std::stop_token stop;
        LibraryCompletion<std::vector<Message>> done;
    };
    struct PendingEvents {
        MessageQuery query;
        std::stop_token stop;
        LibraryCompletion<std::vector<ConversationEvent>> done;
    };

    // The executor is used without a null check, and completions posted to it wait until the test
    // runs it.
    explicit FakeLibrary(std::shared_ptr<Executor> main) : main_(std::move(main)) {}

    // The reference shows later changes made by setSources, but a reference to a single entry does
    // not outlive one. Copy an entry that is needed afterwards.
    const std::vector<SourceEntry>& sources() const override { return sources_; }
    const std::vector<LibraryConversation>& conversations() const override {
        return conversations_;
    }
    AccessStatus accessStatus() const override { return accessStatus_; }
    bool isLoading() const override { return false; }
    // True from the moment refresh is called, even while its completion is still waiting on the
    // executor.
    bool hasRefreshed() const override { return refreshCount > 0; }
    const std::optional<LibraryError>& lastError() const override { return lastError_; }
    // There is room for one observer; setting another replaces it.
    void setChangeObserver(std::function<void(LibraryProperty)> observer) override {
        observer_ = std::move(observer);
    }

    // Counts at once but finishes through the executor, so the caller is not re-entered. The lists
    // stay as they are: a test that wants a refresh to find something else sets them itself.
    void refresh(std::function<void()> done) override {
        ++refreshCount;
        main_->post(std::move(done));
    }
    // Completes with a default result whatever the source and password.
    void unlock(const std::string&, SecureBytes, LibraryCompletion<void> done) override {
        main_->post([done] { done({}); });
    }
    // Only records the folder; no source appears in the list because of it.
    void addBackupFolder(const std::filesystem::path& folder) override {
        addedFolders.push_back(folder);
    }
    void messages(const MessageQuery& query, std::stop_token stop,
                  LibraryCompletion<std::vector<Message>> done) override {
        messageCalls.push_back({query, stop, std::move(done)});
    }
    void events(const MessageQuery& query, std::stop_token stop,
                LibraryCompletion<std::vector<ConversationEvent>> done) override {
        eventCalls.push_back({query, stop, std::move(done)});
    }
    // The path is copied when the call is made, so the attachment need not live until the
    // completion runs.
    void attachmentURL(const Attachment& attachment,
                       LibraryCompletion<std::optional<std::filesystem::path>> done) override {
        main_->post([done, url = attachment.localURL] { done(url); });
    }
    void closeAll() override { ++closeAllCount; }
    // Opens and imports have no answer method. A test calls the stored completion directly, which
    // runs it on the spot and not through the executor.
    void openWhatsAppExport(const std::vector<std::filesystem::path>& urls, std::stop_token stop,
                            LibraryCompletion<WhatsApp::WhatsAppExportFile::Opened> done) override {
        openCalls.push_back({urls, stop, std::move(done)});
    }
    void importWhatsAppExport(const WhatsApp::WhatsAppExportFile::Opened& file,
                              const WhatsApp::WhatsAppParseOptions& options,
                              std::optional<std::string> owner, std::stop_token stop,
                              LibraryCompletion<SourceEntry> done) override {
        importCalls.push_back({file, options, std::move(owner), stop, std::move(done)});
    }
    // Ignores the request, reports no progress and finishes with an empty summary.
    void exportConversation(const ExportRequest&, ExportProgress, std::stop_token,
                            LibraryCompletion<ExportSummary> done) override {
        main_->post([done] { done(ExportSummary{}); });
    }
    // The source stays listed after its removal until a test calls setSources.
    void removeWhatsAppExport(const std::string& id, std::function<void()> done) override {
        removedExports.push_back(id);
        main_->post(std::move(done));
    }

    // The list is replaced before the observer runs, because the observer is called synchronously
    // and may read it back. The same holds for setConversations.
    void setSources(std::vector<SourceEntry> sources) {
        sources_ = std::move(sources);
        if (observer_)
            observer_(LibraryProperty::sources);
    }
    void setConversations(std::vector<LibraryConversation> conversations) {
        conversations_ = std::move(conversations);
        if (observer_)
            observer_(LibraryProperty::conversations);
    }

    // Completes the oldest waiting read of messages (or events) through the executor.
    void answerMessages(LibraryResult<std::vector<Message>> result) {
        // A read must be waiting, since front() on an empty queue is undefined. The entry leaves
        // the queue before its completion runs, so a read started by that completion is not mixed
        // up with it.
        PendingMessages call = std::move(messageCalls.front());
        messageCalls.pop_front();
        // The lambda is mutable so that it can hand the result on by move; it is meant to run
        // once.
        main_->post([call = std::move(call), result = std::move(result)]() mutable {
            call.done(std::move(result));
        });
    }
    // Works like answerMessages, on the separate queue of events, so the two kinds of read can be
    // answered in either order.
    void answerEvents(LibraryResult<std::vector<ConversationEvent>> result) {
        PendingEvents call = std::move(eventCalls.front());
        eventCalls.pop_front();
        main_->post([call = std::move(call), result = std::move(result)]() mutable {
            call.done(std::move(result));
        });
    }

    struct PendingOpen {
        std::vector<std::filesystem::path> urls;
        std::stop_token stop;
        LibraryCompletion<WhatsApp::WhatsAppExportFile::Opened> done;
    };
    struct PendingImport {
        WhatsApp::WhatsAppExportFile::Opened file;
        WhatsApp::WhatsAppParseOptions options;
        std::optional<std::string> owner;
        std::stop_token stop;
        LibraryCompletion<SourceEntry> done;
    };
    std::deque<PendingOpen> openCalls;
    std::deque<PendingImport> importCalls;
    std::deque<PendingMessages> messageCalls;
    std::deque<PendingEvents> eventCalls;
    std::vector<std::filesystem::path> addedFolders;
    std::vector<std::string> removedExports;
    int refreshCount = 0;
    int closeAllCount = 0;

private:
    std::shared_ptr<Executor> main_;
    std::vector<SourceEntry> sources_;
    std::vector<LibraryConversation> conversations_;
    AccessStatus accessStatus_ = AccessStatus::granted;
    std::optional<LibraryError> lastError_;
    std::function<void(LibraryProperty)> observer_;
};

} // namespace vellumark::Fixtures
