// The real main window, offscreen, over the user's own library on a home folder built in code,
// with the application's own threads: open a conversation from the list, pick a message with
// context, redact by selection and by word, undo and redo, switch to another conversation midway
// and export it with its own redactions, come back and export the first, and verify each folder
// with sha256sum, pdftotext and openpyxl. Every wait ends on what it waits for, or on a bound so
// a fault fails.

#include <QAction>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "app/model/app_model.h"
#include "app/model/core_library_provider.h"
#include "app/model/qt_executors.h"
#include "app/model/settings_store.h"
#include "app/ui/conversation_list_view.h"
#include "app/ui/main_window.h"
#include "app/ui/message_list.h"
#include "app/ui/timeline_view.h"
#include "app/ui/ui_support.h"
#include "tests/core/storage/storage_test_environment.h"
#include "tests/support/home_folder_builder.h"
#include "tests/support/shell_command.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

const std::string aliceChat = "with:+15550001";

std::string quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (char c : path.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Every cell value of every sheet of the workbook, one a line, as openpyxl reads them. Debian's
// own interpreter is named, since the package installs the module for it alone.
std::pair<int, std::string> workbookText(const std::filesystem::path& workbook) {
    return runShellCommand("/usr/bin/python3 -c 'import openpyxl, sys\n"
                           "for sheet in openpyxl.load_workbook(sys.argv[1]):\n"
                           "    for row in sheet.iter_rows(values_only=True):\n"
                           "        print(\"\\n\".join(str(v) for v in row if v is not None))' " +
                           quoted(workbook));
}

std::vector<std::string> evidenceIDs(const std::vector<Message>& messages) {
    std::vector<std::string> ids;
    for (const Message& message : messages)
        ids.push_back(message.evidenceID());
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
            library, main, workers, settings, scratch / "Redactions", {}, [] {
                return std::string("UTC");
            }});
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
    // Clicks the conversation list's row of the conversation with this id (the rows are the
    // model's filtered conversations, in order).
    bool clickConversation(const std::string& id) {
        QListView* conversations = window->conversations()->list();
        const auto rows = model->filteredConversations();
        for (std::size_t row = 0; row < rows.size(); ++row) {
            if (rows[row].id != id)
                continue;
            const QModelIndex index = conversations->model()->index(static_cast<int>(row), 0);
            QTest::mouseClick(conversations->viewport(), Qt::LeftButton, {},
                              conversations->visualRect(index).center());
            return true;
        }
        return false;
    }
    std::optional<std::string> conversationTitled(const std::string& title) {
        for (const LibraryConversation& row : model->filteredConversations())
            if (row.conversation.title == title)
                return row.id;
        return std::nullopt;
    }
    // Runs the export sheet to its end and returns the folder it wrote, checked with sha256sum,
    // with the text of its PDF and of its workbook.
    struct Written {
        std::filesystem::path folder;
        std::string pdfText;
        std::string workbookText;
    };
    std::optional<Written> exportThroughTheSheet() {
        std::set<std::filesystem::path> before;
        for (const auto& entry : std::filesystem::directory_iterator(exports))
            before.insert(entry.path());
        window->action("toolbar.export")->trigger();
        QWidget* exportSheet = waitForSheet("export.sheet");
        EXPECT_NE(exportSheet, nullptr);
        if (!exportSheet)
            return std::nullopt;
        auto* start = exportSheet->findChild<QPushButton*>(QStringLiteral("export.start"));
        EXPECT_NE(start, nullptr);
        if (!start || !waitUntil([&] { return start->isEnabled(); }))
            return std::nullopt;
        start->click();
        auto* done = exportSheet->findChild<QPushButton*>(QStringLiteral("export.done"));
        EXPECT_NE(done, nullptr);
        if (!done || !waitUntil([&] { return done->isVisible(); }))
            return std::nullopt;
        done->click();
        EXPECT_TRUE(waitUntil([&] { return window->currentSheet() == nullptr; }));

        std::vector<std::filesystem::path> added;
        for (const auto& entry : std::filesystem::directory_iterator(exports))
            if (!before.contains(entry.path()))
                added.push_back(entry.path());
        EXPECT_EQ(added.size(), 1u);
        if (added.size() != 1 || !std::filesystem::is_directory(added[0]))
            return std::nullopt;
        Written out{added[0], {}, {}};
        auto [status, output] = runShellCommand("cd " + quoted(out.folder) +
                                                " && sha256sum -c --strict SHA256SUMS.txt");
        EXPECT_EQ(status, 0) << output;
        for (const auto& entry : std::filesystem::directory_iterator(out.folder)) {
            if (entry.path().extension() == ".pdf") {
                auto [pdfStatus, text] =
                    runShellCommand("pdftotext -layout " + quoted(entry.path()) + " -");
                EXPECT_EQ(pdfStatus, 0) << text;
                out.pdfText = text;
            } else if (entry.path().extension() == ".xlsx") {
                auto [bookStatus, text] = workbookText(entry.path());
                EXPECT_EQ(bookStatus, 0) << text;
                out.workbookText = text;
            }
        }
        EXPECT_FALSE(out.pdfText.empty());
        EXPECT_FALSE(out.workbookText.empty());
        return out;
    }
    std::string fileOf(const std::string& conversation) {
        std::ifstream in(model->redactionStore().fileURL(conversation), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
    ASSERT_TRUE(clickConversation(aliceChat));
    ASSERT_EQ(model->selectedConversationID(), aliceChat);
    EXPECT_TRUE(window->conversations()->list()->currentIndex().data().toString().contains(
        QString::fromUtf8(HomeFolder::aliceName)));
    ASSERT_TRUE(loaded());
    EXPECT_EQ(evidenceIDs(model->messages()),
              (std::vector<std::string>{"guid:G1", "guid:G2", "guid:G3", "guid:G4"}));
    EXPECT_TRUE(window->windowTitle().startsWith(
        QChar(0x200E) + isolatedName(QString::fromUtf8(HomeFolder::aliceName))));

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
    const std::string aliceFile = fileOf(aliceChat);
    ASSERT_FALSE(aliceFile.empty());

    // Midway, the group chat: from the click until its rows are there, the keys and commands
    // that would act on Alice's rows do nothing and Export is not offered.
    const std::optional<std::string> weekend = conversationTitled("Weekend");
    ASSERT_TRUE(weekend);
    ASSERT_TRUE(clickConversation(*weekend));
    ASSERT_EQ(model->selectedConversationID(), weekend);
    EXPECT_FALSE(window->action("toolbar.export")->isEnabled());
    EXPECT_FALSE(window->action("menu.selectAll")->isEnabled());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    window->action("menu.redactText")->trigger();
    EXPECT_TRUE(model->manualRedactions().empty());
    EXPECT_EQ(fileOf(aliceChat), aliceFile);
    EXPECT_FALSE(std::filesystem::exists(model->redactionStore().fileURL(*weekend)));

    // Its own rows arrive: its message redacted as selected, and its export carries just that.
    ASSERT_TRUE(loaded());
    ASSERT_EQ(evidenceIDs(model->messages()), std::vector<std::string>{"guid:GG1"});
    EXPECT_TRUE(model->redactTerms().empty());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    window->action("menu.redactText")->trigger();
    EXPECT_EQ(model->manualRedactions().size(), 1u);
    EXPECT_TRUE(model->manualRedactions().contains("guid:GG1"));
    EXPECT_EQ(fileOf(aliceChat), aliceFile);
    auto group = exportThroughTheSheet();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->pdfText.find("Plans?"), std::string::npos) << group->pdfText;
    EXPECT_EQ(group->workbookText.find("Plans?"), std::string::npos) << group->workbookText;

    // Back to Alice: her redactions are as she left them, and her export has them all.
    ASSERT_TRUE(clickConversation(aliceChat));
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(model->manualRedactions().contains("guid:G1"));
    EXPECT_EQ(model->redactTerms(), std::vector<std::string>{"Alice"});
    EXPECT_EQ(fileOf(aliceChat), aliceFile);
    // Choosing a conversation again starts without picks: pick "G2" once more.
    window->action("toolbar.pickMessages")->trigger();
    contextField->setValue(1);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(model->excerptCount(), 3);

    // The exhibit's text has neither the redacted message nor the redacted word.
    auto alice = exportThroughTheSheet();
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->pdfText.find("Hello"), std::string::npos) << alice->pdfText;
    EXPECT_EQ(alice->pdfText.find("Alice"), std::string::npos) << alice->pdfText;
    EXPECT_NE(alice->pdfText.find("Hi [Redacted]"), std::string::npos) << alice->pdfText;
    EXPECT_EQ(alice->workbookText.find("Hello"), std::string::npos) << alice->workbookText;
    EXPECT_EQ(alice->workbookText.find("Alice"), std::string::npos) << alice->workbookText;
}

} // namespace
} // namespace vellumark::Fixtures
