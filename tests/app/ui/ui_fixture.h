// What the window's tests share: one offscreen QApplication for the program, a library whose
// unlock and export answers the test gives, and a model over it with manual executors.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QStringList>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/model/app_model.h"
#include "model_fixture.h"
#include "tests/support/scratch_dir.h"

class QComboBox;
class QLabel;

namespace vellumark {
class MessageListView;
class TimelineView;
} // namespace vellumark

namespace vellumark::Fixtures {

// Made once, before the first test, with the offscreen platform: no display is needed.
QApplication& testApplication();

// An opened chat export whose dates never go above 12, so the import sheet asks for the date
// order: `headerCount` messages from `senders`, each file hash made of `hashDigit`.
std::shared_ptr<WhatsApp::WhatsAppExportFile>
ambiguousWhatsAppChat(std::int64_t headerCount, std::vector<WhatsApp::WhatsAppSenderCount> senders,
                      char hashDigit);

// One message, "hello" at 00:02 UTC on 1 Jan 2001, from the sender given; an empty handle that is
// not the owner's is a message kept without its sender.
Message messageFrom(std::string handle, std::optional<std::string> displayName, bool isFromMe);

// What a screen reader hears of a choice box through the desktop's bridge, which passes on its
// name, its relations and its list's rows, but no value: the question (the label the box is
// related to as its label), the answer (its name) and the rows its list marks selected.
struct HeardChoice {
    QString question;
    QString answer;
    QStringList selectedRows;
};
HeardChoice heardChoice(QComboBox* box);

// Whether the label's text, laid out on one line in the label's direction, shows every character
// of `first` before (left of) where `then` begins: the two read in the order they are written.
::testing::AssertionResult showsBefore(const QLabel& label, const QString& first,
                                       const QString& then);

// The fake library of the model tests, with unlock and export completions kept for the test.
class ScriptedLibrary final : public LibraryProviding {
public:
    explicit ScriptedLibrary(std::shared_ptr<Executor> main)
        : main_(main), inner_(std::make_shared<FakeLibrary>(main)) {}

    FakeLibrary& inner() { return *inner_; }

    const std::vector<SourceEntry>& sources() const override { return inner_->sources(); }
    const std::vector<LibraryConversation>& conversations() const override {
        return inner_->conversations();
    }
    AccessStatus accessStatus() const override { return inner_->accessStatus(); }
    bool isLoading() const override { return inner_->isLoading(); }
    bool hasRefreshed() const override { return inner_->hasRefreshed(); }
    const std::optional<LibraryError>& lastError() const override { return inner_->lastError(); }
    void setChangeObserver(std::function<void(LibraryProperty)> observer) override {
        inner_->setChangeObserver(std::move(observer));
    }
    void refresh(std::function<void()> done) override { inner_->refresh(std::move(done)); }
    void unlock(const std::string& id, SecureBytes password,
                LibraryCompletion<void> done) override {
        unlockCalls.push_back({id, std::move(password), std::move(done)});
    }
    void addBackupFolder(const std::filesystem::path& folder) override {
        inner_->addBackupFolder(folder);
    }
    void messages(const MessageQuery& query, std::stop_token stop,
                  LibraryCompletion<std::vector<Message>> done) override {
        inner_->messages(query, stop, std::move(done));
    }
    void events(const MessageQuery& query, std::stop_token stop,
                LibraryCompletion<std::vector<ConversationEvent>> done) override {
        inner_->events(query, stop, std::move(done));
    }
    void attachmentURL(const Attachment& attachment,
                       LibraryCompletion<std::optional<std::filesystem::path>> done) override {
        inner_->attachmentURL(attachment, std::move(done));
    }
    void closeAll() override { inner_->closeAll(); }
    void openWhatsAppExport(const std::vector<std::filesystem::path>& urls, std::stop_token stop,
                            LibraryCompletion<WhatsApp::WhatsAppExportFile::Opened> done) override {
        inner_->openWhatsAppExport(urls, stop, std::move(done));
    }
    void importWhatsAppExport(const WhatsApp::WhatsAppExportFile::Opened& opened,
                              const WhatsApp::WhatsAppParseOptions& options,
                              std::optional<std::string> owner, std::stop_token stop,
                              LibraryCompletion<SourceEntry> done) override {
        inner_->importWhatsAppExport(opened, options, std::move(owner), stop, std::move(done));
    }
    void removeWhatsAppExport(const std::string& id, std::function<void()> done) override {
        inner_->removeWhatsAppExport(id, std::move(done));
    }
    void exportConversation(const ExportRequest& request, ExportProgress progress,
                            std::stop_token stop, LibraryCompletion<ExportSummary> done) override {
        exportCalls.push_back({request, std::move(progress), stop, std::move(done)});
    }

    struct UnlockCall {
        std::string id;
        // Kept in wiping memory, so a test can look for copies of a password left behind.
        SecureBytes password;
        LibraryCompletion<void> done;
        std::string_view passwordText() const {
            return {reinterpret_cast<const char*>(password.data()), password.size()};
        }
    };
    struct ExportCall {
        ExportRequest request;
        ExportProgress progress;
        std::stop_token stop;
        LibraryCompletion<ExportSummary> done;
    };
    std::deque<UnlockCall> unlockCalls;
    std::deque<ExportCall> exportCalls;

private:
    std::shared_ptr<Executor> main_;
    std::shared_ptr<FakeLibrary> inner_;
};

// Answers the first export the library was asked for: finished, a folder of seven messages on one
// page. The events it posts are handled.
void finishExport(ScriptedLibrary& library, const std::filesystem::path& folder);

struct UiFixture {
    UiFixture() {
        testApplication();
        main = std::make_shared<ManualExecutor>();
        background = std::make_shared<ManualExecutor>();
        library = std::make_shared<ScriptedLibrary>(main);
        settings = std::make_shared<MemorySettingsStore>();
        model = std::make_unique<AppModel>(AppModel::Dependencies{library, main, background,
                                                                  settings, scratch / "Redactions",
                                                                  [] { return Date(86400.0 * 10); },
                                                                  [] {
                                                                      return std::string("UTC");
                                                                  }});
    }

    void settle() {
        for (int round = 0; round < 10; ++round)
            if (main->runAll() + background->runAll() == 0)
                return;
    }

    void open(const std::string& id, std::vector<Message> messages) {
        model->setSelectedConversationID(id);
        main->advanceBy(AppModel::loadDebounce);
        settle();
        library->inner().answerMessages(std::move(messages));
        settle();
    }

    std::shared_ptr<ManualExecutor> main;
    std::shared_ptr<ManualExecutor> background;
    std::shared_ptr<ScriptedLibrary> library;
    std::shared_ptr<MemorySettingsStore> settings;
    ScratchDir scratch;
    std::unique_ptr<AppModel> model;
};

// A conversation of seven messages open, with the home folder in the scratch folder (where the
// export sheet suggests saving), and a sheet of the test's shown over it as the active window.
struct ShownSheetFixture : UiFixture {
    ShownSheetFixture();
    ~ShownSheetFixture();
    void show(QDialog* made);
    template <typename T> T* child(const char* name) const {
        return sheet->findChild<T*>(QString::fromLatin1(name));
    }

    QByteArray home;
    std::unique_ptr<QDialog> sheet;
};

// What choosing an item in a popup menu found: where the menu opened ((-1, -1) when none did),
// and whether the item was there and enabled.
struct MenuChoice {
    QPoint shownAt{-1, -1};
    bool found = false;
    bool enabled = false;
};
// Runs `open`, which opens a popup menu, and triggers the item titled `title` in it from inside
// the menu's own event loop, then closes the menu.
MenuChoice chooseFromMenu(QObject* context, const QString& title,
                          const std::function<void()>& open);

// A conversation open in a timeline of its own, shown, with the keyboard in its message list.
struct TimelineFixture : UiFixture {
    explicit TimelineFixture(std::vector<Message> messages);
    ~TimelineFixture();
    // A key pressed in the list, then the list painted as the screen would (which measures the
    // rows that came into view).
    void key(Qt::Key key);

    std::unique_ptr<TimelineView> timeline;
    MessageListView* list = nullptr;
};

} // namespace vellumark::Fixtures
