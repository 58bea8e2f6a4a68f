// The real main window, offscreen, over the user's own library on a home folder built in code,
// with the application's own threads: open a conversation from the list, pick a message with
// context, redact by selection and by word, undo and redo, export through the sheet and verify
// the folder with sha256sum. Every wait ends on what it waits for, or on a bound so a fault fails.
#include <sys/wait.h>

#include <cstdio>
#include <optional>

#include <QAction>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/model/app_model.h"
#include "app/model/core_library_provider.h"
#include "app/model/qt_executors.h"
#include "app/model/settings_store.h"
#include "app/ui/conversation_list_view.h"
#include "app/ui/main_window.h"
#include "app/ui/message_list.h"
#include "app/ui/timeline_view.h"
#include "tests/core/storage/storage_test_environment.h"
#include "tests/support/home_folder_builder.h"
#include "ui_fixture.h"

namespace vellumark::fixtures {
namespace {

const std::string aliceChat = "with:+15550001";

std::string quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (char c : path.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A shell command's exit status and what it printed.
std::pair<int, std::string> run(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {-1, "could not start: " + command};
    std::string output;
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, read);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::vector<std::string> evidenceIDs(const std::vector<Message>& messages) {
    std::vector<std::string> ids;
    for (const Message& message : messages)
        ids.push_back(message.evidenceID);
    return ids;
}

class RealLibraryWindowTest : public PrivateStorageTest {
protected:
    void SetUp() override {
        PrivateStorageTest::SetUp();
        testApplication();
        folder = std::make_unique<HomeFolder>(scratch / "home");
        exports = scratch / "Exports";
        std::filesystem::create_directories(exports);
        main = std::make_shared<QtExecutor>(&context);
        workers = std::make_shared<WorkerExecutor>(2);
        library = std::make_shared<CoreLibraryProvider>(main, nullptr,
                                                        LibraryLocations::underHome(folder->home));
        auto settings = std::make_shared<MemorySettingsStore>();
        settings->setValue("export.destinationFolder", exports.string());
        model = std::make_unique<AppModel>(AppModel::Dependencies{
            library, main, workers, settings, scratch / "Redactions", {},
            [] { return std::string("UTC"); }});
        window = std::make_unique<MainWindow>(*model);
        window->show();
    }
    void TearDown() override {
        window.reset();
        if (model)
            model->applicationWillTerminate();
        model.reset();
        library.reset();
        workers.reset();
        PrivateStorageTest::TearDown();
    }

    // Runs the event loop until `done` holds; a wake-up timer keeps the bound checked while idle.
    bool waitUntil(const std::function<bool()>& done) {
        QDeadlineTimer bound(std::chrono::minutes(2));
        QTimer wake;
        wake.start(std::chrono::milliseconds(50));
        while (!done()) {
            if (bound.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
    bool loaded() {
        return waitUntil([&] { return !model->messages().empty() && !model->isLoadingMessages(); });
    }
    QWidget* waitForSheet(const char* name) {
        QWidget* found = nullptr;
        const bool shown = waitUntil([&] {
            QWidget* sheet = window->currentSheet();
            if (sheet != nullptr && sheet->objectName() == QLatin1String(name))
                found = sheet;
            return found != nullptr;
        });
        return shown ? found : nullptr;
    }

    QObject context;
    std::unique_ptr<HomeFolder> folder;
    std::filesystem::path exports;
    std::shared_ptr<QtExecutor> main;
    std::shared_ptr<WorkerExecutor> workers;
    std::shared_ptr<CoreLibraryProvider> library;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<MainWindow> window;
};

TEST_F(RealLibraryWindowTest, FromTheListThroughPicksAndRedactionsToAVerifiedExport) {
    ASSERT_TRUE(waitUntil([&] { return library->hasRefreshed() && !library->isLoading(); }));
    EXPECT_EQ(library->accessStatus(), AccessStatus::granted);

    // Clicking Alice's row opens her chat from every readable source.
    QListView* conversations = window->conversations()->list();
    int aliceRow = -1;
    for (int row = 0; row < conversations->model()->rowCount(); ++row)
        if (conversations->model()->index(row, 0).data().toString().contains(HomeFolder::aliceName))
            aliceRow = row;
    ASSERT_GE(aliceRow, 0);
    const QRect rowRect = conversations->visualRect(conversations->model()->index(aliceRow, 0));
    QTest::mouseClick(conversations->viewport(), Qt::LeftButton, {}, rowRect.center());
    ASSERT_EQ(model->selectedConversationID(), aliceChat);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(evidenceIDs(model->messages()),
              (std::vector<std::string>{"guid:G1", "guid:G2", "guid:G3", "guid:G4"}));
    EXPECT_TRUE(window->windowTitle().startsWith(QString::fromUtf8(HomeFolder::aliceName)));

    // Pick "G2" with one message of context each side: an excerpt of three.
    window->action("toolbar.pickMessages")->trigger();
    ASSERT_TRUE(model->isPicking());
    auto* contextField = window->findChild<QSpinBox*>(QStringLiteral("pick.context"));
    ASSERT_NE(contextField, nullptr);
    contextField->setValue(1);
    MessageListView* list = window->timeline()->list();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(model->picked(), (std::set<std::string>{"guid:G2"}));
    EXPECT_EQ(model->context(), 1);
    EXPECT_EQ(model->excerptCount(), 3);

    // The first message redacted as selected, then a word everywhere.
    QTest::keyClick(list, Qt::Key_Home);
    ASSERT_EQ(model->selection().selected().size(), 1u);
    window->action("menu.redactText")->trigger();
    EXPECT_TRUE(model->manualRedactions().contains("guid:G1"));

    window->action("menu.redactWord")->trigger();
    QWidget* wordSheet = waitForSheet("redactWord.sheet");
    ASSERT_NE(wordSheet, nullptr);
    auto* field = wordSheet->findChild<QLineEdit*>(QStringLiteral("redactWord.field"));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral("Alice"));
    wordSheet->findChild<QPushButton*>(QStringLiteral("redactWord.redact"))->click();
    EXPECT_EQ(model->redactTerms(), std::vector<std::string>{"Alice"});
    wordSheet->findChild<QPushButton*>(QStringLiteral("redactWord.close"))->click();
    ASSERT_TRUE(waitUntil([&] { return window->currentSheet() == nullptr; }));

    // Undo takes the word back first, then the selection's redaction; redo restores both.
    window->action("menu.undo")->trigger();
    EXPECT_TRUE(model->redactTerms().empty());
    EXPECT_TRUE(model->manualRedactions().contains("guid:G1"));
    window->action("menu.undo")->trigger();
    EXPECT_FALSE(model->manualRedactions().contains("guid:G1"));
    window->action("menu.redo")->trigger();
    window->action("menu.redo")->trigger();
    EXPECT_TRUE(model->manualRedactions().contains("guid:G1"));
    EXPECT_EQ(model->redactTerms(), std::vector<std::string>{"Alice"});

    // The export sheet writes the excerpt into the chosen folder, and its list of sums holds.
    window->action("toolbar.export")->trigger();
    QWidget* exportSheet = waitForSheet("export.sheet");
    ASSERT_NE(exportSheet, nullptr);
    auto* start = exportSheet->findChild<QPushButton*>(QStringLiteral("export.start"));
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(waitUntil([&] { return start->isEnabled(); }));
    start->click();
    auto* done = exportSheet->findChild<QPushButton*>(QStringLiteral("export.done"));
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(waitUntil([&] { return done->isVisible(); }));

    std::vector<std::filesystem::path> written;
    for (const auto& entry : std::filesystem::directory_iterator(exports))
        written.push_back(entry.path());
    ASSERT_EQ(written.size(), 1u);
    ASSERT_TRUE(std::filesystem::is_directory(written[0]));
    auto [status, output] = run("cd " + quoted(written[0]) + " && sha256sum -c --strict SHA256SUMS.txt");
    EXPECT_EQ(status, 0) << output;
    // The exhibit's text has neither the redacted message nor the redacted word.
    std::optional<std::filesystem::path> pdf;
    for (const auto& entry : std::filesystem::directory_iterator(written[0]))
        if (entry.path().extension() == ".pdf")
            pdf = entry.path();
    ASSERT_TRUE(pdf);
    auto [pdfStatus, text] = run("pdftotext -layout " + quoted(*pdf) + " -");
    ASSERT_EQ(pdfStatus, 0) << text;
    EXPECT_EQ(text.find("Hello"), std::string::npos) << text;
    EXPECT_EQ(text.find("Alice"), std::string::npos) << text;
    EXPECT_NE(text.find("Hi [Redacted]"), std::string::npos) << text;

    done->click();
    EXPECT_TRUE(waitUntil([&] { return window->currentSheet() == nullptr; }));
}

} // namespace
} // namespace vellumark::fixtures
