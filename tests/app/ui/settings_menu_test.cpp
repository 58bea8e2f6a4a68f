// Settings from the File menu: one Settings window however often it is chosen; a second choice
// brings the open one forward, and after it is closed the next choice opens it again.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPointer>

#include <gtest/gtest.h>

#include "app/ui/main_window.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

std::vector<QDialog*> shownSettings(QWidget& window) {
    std::vector<QDialog*> shown;
    for (QDialog* dialog : window.findChildren<QDialog*>(QStringLiteral("settings")))
        if (dialog->isVisible())
            shown.push_back(dialog);
    return shown;
}

TEST(SettingsMenu, ChoosingSettingsAgainBringsTheOpenWindowForward) {
    UiFixture f;
    MainWindow window(*f.model);
    window.show();
    QAction* settings = window.action("menu.settings");
    ASSERT_NE(settings, nullptr);

    settings->trigger();
    QCoreApplication::processEvents();
    ASSERT_EQ(shownSettings(window).size(), 1u);
    QPointer<QDialog> first = shownSettings(window).front();

    // Behind the main window, then chosen again: the same window comes to the front.
    window.raise();
    window.activateWindow();
    settings->trigger();
    QCoreApplication::processEvents();
    ASSERT_EQ(shownSettings(window).size(), 1u);
    EXPECT_EQ(shownSettings(window).front(), first.data());
    EXPECT_EQ(window.findChildren<QDialog*>(QStringLiteral("settings")).size(), 1);

    // Closed, it is gone; the next choice opens a new one.
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(shownSettings(window).empty());
    settings->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(shownSettings(window).size(), 1u);
    for (QDialog* dialog : shownSettings(window))
        dialog->close();
}

} // namespace
} // namespace vellumark::Fixtures
