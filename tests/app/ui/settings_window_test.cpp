// The settings window's saved redactions: the Delete button follows the redaction folder, and a
// confirmed delete leaves nothing that counts as saved, so the button turns off.
#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <fstream>

#include <gtest/gtest.h>

#include "app/ui/settings_window.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

TEST(SettingsWindow, DeletingAllSavedRedactionsEmptiesTheFolderAndTurnsTheButtonOff) {
    UiFixture f;
    const auto folder = f.model->redactionStore().folder();
    std::filesystem::create_directories(folder / "x.json");
    std::ofstream(folder / "a.json") << "{}";
    std::unique_ptr<QDialog> settings(makeSettingsWindow(*f.model, nullptr));
    settings->show();
    auto settleListing = [] {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    };
    settleListing();
    auto* remove = settings->findChild<QPushButton*>(QStringLiteral("settings.deleteRedactions"));
    ASSERT_NE(remove, nullptr);
    ASSERT_TRUE(remove->isEnabled());

    remove->click();
    auto* question = settings->findChild<QMessageBox*>(QStringLiteral("settings.deleteQuestion"));
    ASSERT_NE(question, nullptr);
    auto* confirm = question->findChild<QPushButton*>(QStringLiteral("settings.deleteConfirm"));
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    settleListing();
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(f.model->redactionStore().hasSavedRedactions());
}

} // namespace
} // namespace vellumark::Fixtures
