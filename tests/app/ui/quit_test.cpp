// Quitting from the main window: it asks first only while something would be lost (picked
// messages, redactions that could not be saved), says truthfully whether the redactions are
// saved, answers Return with Cancel, and Save and Quit writes the file before the window goes.
#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include <gtest/gtest.h>

#include "app/ui/main_window.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

// The window over a conversation of three messages, the first one redacted; with `saveFails`
// a file stands where the redaction folder belongs, so that redaction could not be saved.
struct QuitFixture {
    explicit QuitFixture(bool saveFails, int picks) {
        f.library->inner().setConversations({makeConversation("c", {"s"})});
        f.open("c", makeMessages(3));
        if (saveFails)
            std::ofstream(blocker()) << "in the way";
        f.model->redactText({f.model->messages()[0]});
        if (picks > 0) {
            f.model->setIsPicking(true);
            for (int i = 0; i < picks; ++i)
                f.model->togglePick(f.model->messages()[static_cast<std::size_t>(i)].evidenceID());
        }
        window = std::make_unique<MainWindow>(*f.model);
        window->show();
    }

    std::filesystem::path blocker() const { return f.scratch / "Redactions"; }

    // Asks to quit as Ctrl+Q does; the question asked, if any.
    QMessageBox* quit() {
        window->action("menu.quit")->trigger();
        QCoreApplication::processEvents();
        return window->findChild<QMessageBox*>(QStringLiteral("quit.question"));
    }

    // Clicks the question's button and lets the window act on the answer.
    void answer(QMessageBox* question, const char* button) {
        auto* chosen = question->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(chosen, nullptr) << button;
        chosen->click();
        for (int round = 0; round < 3; ++round)
            QCoreApplication::processEvents();
    }

    UiFixture f;
    std::unique_ptr<MainWindow> window;
};

struct QuitCase {
    const char* name;
    bool saveFails;
    int picks;
    // Empty when quitting asks nothing.
    std::string text;
    std::string informativeStart;
    bool offersSave;
};

void quitAndCancel(const QuitCase& c) {
    QuitFixture q(c.saveFails, c.picks);
    ASSERT_EQ(q.f.model->redactionsUnsaved(), c.saveFails);
    QMessageBox* question = q.quit();
    if (c.text.empty()) {
        EXPECT_EQ(question, nullptr);
        EXPECT_FALSE(q.window->isVisible());
        return;
    }
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(q.window->isVisible());
    EXPECT_EQ(question->text().toStdString(), c.text);
    const std::string informative = question->informativeText().toStdString();
    EXPECT_TRUE(informative.starts_with(c.informativeStart)) << informative;
    if (c.saveFails) {
        EXPECT_EQ(informative.find("saved and stay"), std::string::npos) << informative;
    }
    EXPECT_EQ(question->findChild<QPushButton*>(QStringLiteral("quit.save")) != nullptr,
              c.offersSave);

    // Return answers Cancel: the window and everything on it stay.
    ASSERT_NE(question->defaultButton(), nullptr);
    EXPECT_EQ(question->buttonRole(question->defaultButton()), QMessageBox::RejectRole);
    QTest::keyClick(question, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(q.window->isVisible());
    EXPECT_EQ(q.f.model->picked().size(), static_cast<std::size_t>(c.picks));
    EXPECT_EQ(q.f.model->manualRedactions().size(), 1u);
}

TEST(QuitQuestion, AsksOnlyWhileSomethingWouldBeLostAndSaysWhetherRedactionsAreSaved) {
    const std::vector<QuitCase> cases = {
        {"nothing to lose", false, 0, "", "", false},
        {"one pick, redactions saved", false, 1, "You have 1 picked message. Quit anyway?",
         "Picked messages are not saved. If you quit, the excerpt is lost. Redactions are saved "
         "and stay.",
         false},
        {"two picks, redactions saved", false, 2, "You have 2 picked messages. Quit anyway?",
         "Picked messages are not saved. If you quit, the excerpt is lost. Redactions are saved "
         "and stay.",
         false},
        {"no picks, a redaction not saved", true, 0, "Your redactions are not saved. Quit anyway?",
         "The redactions on screen could not be saved, so they are lost if you quit.", true},
        {"one pick, a redaction not saved", true, 1, "You have 1 picked message. Quit anyway?",
         "Picked messages are not saved. If you quit, the excerpt is lost. The redactions on "
         "screen could not be saved either, so they are lost too.",
         true},
    };
    for (const QuitCase& c : cases) {
        SCOPED_TRACE(c.name);
        quitAndCancel(c);
    }
}

TEST(QuitQuestion, QuitQuitsWithoutSaving) {
    QuitFixture q(true, 0);
    QMessageBox* question = q.quit();
    ASSERT_NE(question, nullptr);
    q.answer(question, "quit.quit");
    EXPECT_FALSE(q.window->isVisible());
    EXPECT_TRUE(std::filesystem::is_regular_file(q.blocker()));
}

TEST(QuitQuestion, SaveAndQuitQuitsOnceTheRedactionsAreSavedAndAsksAgainWhileTheyCannotBe) {
    QuitFixture q(true, 0);
    QMessageBox* question = q.quit();
    ASSERT_NE(question, nullptr);

    // Still in the way: the window stays and asks again, saying that saving did not work.
    q.answer(question, "quit.save");
    EXPECT_TRUE(q.window->isVisible());
    question = q.window->findChild<QMessageBox*>(QStringLiteral("quit.question"));
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->isVisible());
    EXPECT_TRUE(
        question->informativeText().startsWith(QStringLiteral("Saving again did not work.")))
        << question->informativeText().toStdString();

    // Once the folder can be made, the file is written and the window goes.
    std::filesystem::remove(q.blocker());
    q.answer(question, "quit.save");
    EXPECT_FALSE(q.window->isVisible());
    EXPECT_FALSE(q.f.model->redactionsUnsaved());
    EXPECT_TRUE(std::filesystem::exists(q.f.model->redactionStore().fileURL("c")));
}

} // namespace
} // namespace vellumark::Fixtures
