// The WhatsApp import sheet's widgets over the model: an open date order is asked with the
// file's example and keeps Import off until answered, "Choose…" takes the answer back, the
// analysis notes are shown, a failure is shown as a warning, Cancel and Escape end even a
// running import, the owner picker shows the owner that will be used, Import says which question
// it waits for, the file's name reads in the order it is written, and the sheet opens at the
// height its questions need and stays put.
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "core/whatsapp/import_texts.h"

#include "app/ui/main_window.h"
#include "app/ui/whatsapp_sheet.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

using namespace WhatsApp;

std::shared_ptr<WhatsAppExportFile> ambiguousFile() {
    return ambiguousWhatsAppChat(12, {{"Robin", 7}, {"Sam", 5}}, 'b');
}

// The import sheet over the file, read in UTC, shown.
std::unique_ptr<QDialog> shownSheet(UiFixture& f, std::string id,
                                    std::shared_ptr<WhatsAppExportFile> file,
                                    std::optional<std::string> ownerName = std::nullopt) {
    WhatsAppImportState state;
    state.id = std::move(id);
    state.file = std::move(file);
    state.timeZoneID = "UTC";
    if (ownerName)
        state.ownerName = *ownerName;
    f.model->setWhatsAppImport(state);
    std::unique_ptr<QDialog> sheet(makeWhatsAppSheet(*f.model, nullptr));
    sheet->show();
    return sheet;
}

bool showsText(QWidget& sheet, const QString& text) {
    for (QLabel* label : sheet.findChildren<QLabel*>())
        if (label->isVisible() && label->text() == text)
            return true;
    return false;
}

// A chat that asks for the date order, a day-period word and the calendar, small enough for the
// screen.
std::shared_ptr<WhatsAppExportFile> fileAskingTimesAndCalendar() {
    auto file = ambiguousWhatsAppChat(12, {}, 'd');
    file->preview.analysis.notes.clear();
    file->preview.analysis.unknownTimeMarkers = {"xq"};
    file->preview.analysis.unsupportedCalendarYear = 1750;
    return file;
}

TEST(WhatsAppSheet, OpensAtTheHeightItNeedsAndAnAnswerNeitherResizesNorMovesIt) {
    UiFixture f;
    MainWindow window(*f.model);
    window.show();
    f.model->readWhatsAppFiles({"/x/WhatsApp Chat - Robin.txt"});
    QCoreApplication::processEvents();
    auto* sheet = qobject_cast<QDialog*>(window.currentSheet());
    ASSERT_NE(sheet, nullptr);
    // The reading view gives way to the questions in the same sheet.
    f.library->inner().openCalls.front().done(fileAskingTimesAndCalendar());
    QCoreApplication::processEvents();
    auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("whatsapp.import.scroll"));
    ASSERT_NE(scroll, nullptr);
    const auto where = [](const QRect& r) {
        return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " +
               std::to_string(r.x()) + "," + std::to_string(r.y());
    };
    const QRect opened = sheet->geometry();
    ASSERT_LT(opened.height(), sheet->screen()->availableGeometry().height() - 60);
    // Nothing of what it asks is hidden below the fold.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "height " << opened.height();
    EXPECT_TRUE(sheet->screen()->availableGeometry().contains(sheet->frameGeometry()));

    sheet->findChild<QRadioButton*>(QStringLiteral("whatsapp.import.dateOrder.dmy"))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(where(sheet->geometry()), where(opened));
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
}

// The file's name heads what the sheet says of it, with the year after an Arabic title as the
// name is written.
TEST(WhatsAppSheet, TheFileNameIsShownInTheOrderItIsWritten) {
    UiFixture f;
    const QString title = QString::fromUtf8("\u0627\u0644\u0639\u0627\u0626\u0644\u0629");
    auto file = ambiguousFile();
    file->preview.fileName = "WhatsApp Chat - " + title.toStdString() + " 2024.zip";
    std::unique_ptr<QDialog> sheet = shownSheet(f, "s9", file);
    QLabel* line = nullptr;
    for (QLabel* label : sheet->findChildren<QLabel*>())
        if (label->isVisible() && label->text().contains(title))
            line = label;
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(showsBefore(*line, title, QStringLiteral("2024")));
    EXPECT_TRUE(showsBefore(*line, QStringLiteral("WhatsApp"), QStringLiteral("2024")));
}

TEST(WhatsAppSheet, ImportSaysWhichQuestionItWaitsFor) {
    UiFixture f;
    std::unique_ptr<QDialog> sheet = shownSheet(f, "s5", fileAskingTimesAndCalendar());
    auto* import = sheet->findChild<QPushButton*>(QStringLiteral("whatsapp.import.button"));
    ASSERT_NE(import, nullptr);
    // The screen reader's description of the button is what its tooltip says.
    const auto description = [&] {
        return QAccessible::queryAccessibleInterface(import)->text(QAccessible::Description);
    };
    sheet->findChild<QRadioButton*>(QStringLiteral("whatsapp.import.dateOrder.dmy"))->click();
    const QString wordFirst =
        QString::fromUtf8("Choose what \u201cxq\u201d next to the time means first");
    EXPECT_FALSE(import->isEnabled());
    EXPECT_EQ(import->toolTip(), wordFirst);
    EXPECT_EQ(description(), wordFirst);

    QComboBox* word = nullptr;
    QComboBox* calendar = nullptr;
    for (QComboBox* box : sheet->findChildren<QComboBox*>()) {
        if (box->findText(QStringLiteral("Night")) >= 0)
            word = box;
        if (box->findText(QStringLiteral("Buddhist (2567)")) >= 0)
            calendar = box;
    }
    ASSERT_NE(word, nullptr);
    ASSERT_NE(calendar, nullptr);
    word->setCurrentIndex(word->findText(QStringLiteral("Night")));
    emit word->activated(word->currentIndex());
    EXPECT_FALSE(import->isEnabled());
    EXPECT_EQ(import->toolTip(), "Choose the calendar the years use first");
    EXPECT_EQ(description(), "Choose the calendar the years use first");

    calendar->setCurrentIndex(calendar->findText(QStringLiteral("Gregorian (2024)")));
    emit calendar->activated(calendar->currentIndex());
    EXPECT_TRUE(import->isEnabled());
    EXPECT_EQ(import->toolTip(), "Import this chat");
    EXPECT_EQ(description(), "Import this chat");
}

TEST(WhatsAppSheet, AsksTheOpenDateOrderAndImportWaitsForTheAnswer) {
    UiFixture f;
    std::unique_ptr<QDialog> sheet = shownSheet(f, "s1", ambiguousFile());

    auto* import = sheet->findChild<QPushButton*>(QStringLiteral("whatsapp.import.button"));
    ASSERT_NE(import, nullptr);
    EXPECT_FALSE(import->isEnabled());
    EXPECT_EQ(import->toolTip(), "Choose the date order first");
    EXPECT_TRUE(showsText(
        *sheet, QString::fromUtf8("From your file: \u201c03/04/2024, 09:15 - Robin: Hi\u201d")));
    EXPECT_TRUE(showsText(
        *sheet, QStringLiteral(
                    "2 lines could not be read as messages and were joined to the one before.")));
    EXPECT_TRUE(showsText(
        *sheet, QStringLiteral("The messages stay in time order only when read as day/month/year, "
                               "which suggests it, but only you can be sure.")));
    EXPECT_EQ(
        sheet->findChild<QRadioButton*>(QStringLiteral("whatsapp.import.dateOrder.mdy"))->text(),
        "Month first (March 4, 2024)");

    struct Step {
        const char* button;
        std::optional<WhatsAppDateOrder> order;
        bool enabled;
    } steps[] = {
        {"whatsapp.import.dateOrder.dmy", WhatsAppDateOrder::dayMonthYear, true},
        {nullptr, std::nullopt, false}, // "Choose…"
        {"whatsapp.import.dateOrder.mdy", WhatsAppDateOrder::monthDayYear, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.button ? step.button : "Choose");
        QRadioButton* radio = nullptr;
        for (QRadioButton* candidate : sheet->findChildren<QRadioButton*>())
            if (step.button ? candidate->objectName() == QLatin1String(step.button)
                            : candidate->text() == QString::fromUtf8("Choose\u2026"))
                radio = candidate;
        ASSERT_NE(radio, nullptr);
        radio->click();
        ASSERT_TRUE(f.model->whatsAppImport());
        EXPECT_EQ(f.model->whatsAppImport()->dateOrder, step.order);
        EXPECT_EQ(import->isEnabled(), step.enabled);
        EXPECT_TRUE(radio->isChecked());
    }

    // The help about exports and backups opens from its collapsed title.
    auto* help = sheet->findChild<QToolButton*>(QStringLiteral("whatsapp.import.backupOrExport"));
    ASSERT_NE(help, nullptr);
    const QString helpText = QString::fromStdString(WhatsAppStrings::backupOrExportHelp());
    EXPECT_FALSE(showsText(*sheet, helpText));
    help->click();
    EXPECT_TRUE(showsText(*sheet, helpText));

    // A failed import is shown and the answers stay.
    auto failed = f.model->whatsAppImport();
    failed->error = "The chat could not be imported.";
    f.model->setWhatsAppImport(failed);
    EXPECT_EQ(f.model->whatsAppImport()->dateOrder, WhatsAppDateOrder::monthDayYear);
    bool warned = false;
    for (QWidget* child : sheet->findChildren<QWidget*>())
        if (child->isVisible() &&
            child->accessibleName() == "Error: The chat could not be imported.")
            warned = true;
    EXPECT_TRUE(warned);
}

TEST(WhatsAppSheet, ChooseShowsSelectedNamesFitAndTheSheetStaysPut) {
    UiFixture f;
    auto file = ambiguousFile();
    file->preview.analysis.senders = {{"Alice Riverton-Montgomery", 7}, {"Sam", 5}};
    std::unique_ptr<QDialog> sheet = shownSheet(f, "s2", file);
    QCoreApplication::processEvents();

    QRadioButton* choose = nullptr;
    for (QRadioButton* candidate : sheet->findChildren<QRadioButton*>())
        if (candidate->text() == QString::fromUtf8("Choose\u2026"))
            choose = candidate;
    ASSERT_NE(choose, nullptr);
    EXPECT_TRUE(choose->isChecked());

    auto* owner = sheet->findChild<QComboBox*>(QStringLiteral("whatsapp.import.owner"));
    ASSERT_NE(owner, nullptr);
    EXPECT_GE(owner->width(),
              owner->fontMetrics().horizontalAdvance(QStringLiteral("Alice Riverton-Montgomery")));

    const int height = sheet->height();
    EXPECT_LE(height, sheet->screen()->availableGeometry().height());
    // Answering a question keeps the buttons where they were.
    owner->setCurrentIndex(1);
    emit owner->activated(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.model->whatsAppImport()->ownerName,
              std::optional<std::string>("Alice Riverton-Montgomery"));
    EXPECT_EQ(sheet->height(), height)
        << "screen " << sheet->screen()->availableGeometry().height();
}

TEST(WhatsAppSheet, CancelOrEscapeWhileImportingEndsTheFlowForGood) {
    enum class Close { cancelButton, escapeKey };
    for (Close close : {Close::cancelButton, Close::escapeKey}) {
        SCOPED_TRACE(close == Close::cancelButton ? "Cancel" : "Escape");
        UiFixture f;
        MainWindow window(*f.model);
        window.show();
        f.model->readWhatsAppFiles({"/x/WhatsApp Chat - Robin.zip"});
        f.library->inner().openCalls.front().done(ambiguousFile());
        auto state = *f.model->whatsAppImport();
        state.dateOrder = WhatsAppDateOrder::dayMonthYear;
        f.model->setWhatsAppImport(state);
        QCoreApplication::processEvents();
        QWidget* sheet = window.currentSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_EQ(sheet->objectName(), "whatsapp.sheet");
        sheet->findChild<QPushButton*>(QStringLiteral("whatsapp.import.button"))->click();
        ASSERT_EQ(f.library->inner().importCalls.size(), 1u);
        ASSERT_TRUE(f.model->whatsAppImport()->isImporting);

        if (close == Close::cancelButton)
            sheet->findChild<QPushButton*>(QStringLiteral("whatsapp.import.cancel"))->click();
        else
            QTest::keyClick(sheet, Qt::Key_Escape);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_TRUE(f.library->inner().importCalls.front().stop.stop_requested());
        EXPECT_FALSE(f.model->whatsAppSheetShown());
        EXPECT_EQ(window.currentSheet(), nullptr);

        // The import answers after all: nothing opens and the sidebar stays where it was.
        SourceEntry entry{"wa-robin", SourceEntry::Kind::whatsAppExport("/x/chat.zip"),
                          "Robin",    "",
                          false,      std::nullopt,
                          {}};
        f.library->inner().importCalls.front().done(entry);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(window.currentSheet(), nullptr);
        EXPECT_EQ(f.model->sidebarSelection(), std::string(AppModel::allSources));
    }
}

TEST(WhatsAppSheet, TheOwnerPickerShowsTheOwnerTheImportWillUse) {
    UiFixture f;
    auto file = ambiguousFile();
    // A large group: the one remembered as the owner wrote least, so is not among the busiest.
    file->preview.analysis.senders.clear();
    for (int i = 0; i < 250; ++i)
        file->preview.analysis.senders.push_back({"Member " + std::to_string(i), i == 240 ? 1 : 9});
    std::unique_ptr<QDialog> sheet = shownSheet(f, "s3", file, "Member 240");
    auto* owner = sheet->findChild<QComboBox*>(QStringLiteral("whatsapp.import.owner"));
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->currentText(), "Member 240");
    EXPECT_EQ(f.model->whatsAppImport()->ownerName, "Member 240");
}

// Through the desktop's bridge a screen reader hears each of the sheet's pickers as its question
// (the label it is related to) and its current choice (its name, and the row its list marks).
TEST(WhatsAppSheet, EachPickerGivesItsQuestionAndItsChoice) {
    UiFixture f;
    auto file = ambiguousFile();
    file->preview.analysis.unknownTimeMarkers = {"vorm."};
    file->preview.analysis.unsupportedCalendarYear = 2567;
    std::unique_ptr<QDialog> sheet = shownSheet(f, "s4", file, "Robin");
    std::map<QString, QString> heard;
    for (QComboBox* box : sheet->findChildren<QComboBox*>()) {
        if (!box->isVisible())
            continue;
        const HeardChoice choice = heardChoice(box);
        SCOPED_TRACE(choice.question.toStdString());
        EXPECT_EQ(choice.answer, box->currentText());
        EXPECT_EQ(choice.selectedRows, QStringList{box->currentText()});
        heard[choice.question] = choice.answer;
    }
    const std::map<QString, QString> expected = {
        {QString::fromStdString(WhatsAppStrings::ownerQuestion()), "Robin"},
        {QString::fromUtf8("What does \u201cvorm.\u201d next to the time mean?"),
         QString::fromUtf8("Choose\u2026")},
        {"Which calendar do the years use? The file has the year 2567.",
         QString::fromUtf8("Choose\u2026")},
    };
    EXPECT_EQ(heard, expected);

    // A new choice is heard at once, and its row is the one marked.
    auto* calendar = sheet->findChildren<QComboBox*>().back();
    calendar->setCurrentIndex(2);
    EXPECT_EQ(heardChoice(calendar).answer, calendar->currentText());
    EXPECT_EQ(heardChoice(calendar).selectedRows, QStringList{calendar->currentText()});
}

// A screen reader's user checks a date order through its toggle, not a click: Import follows as
// it does for a click.
TEST(WhatsAppSheet, ADateOrderCheckedThroughTheScreenReaderIsTheAnswer) {
    UiFixture f;
    std::unique_ptr<QDialog> sheet = shownSheet(f, "s5", ambiguousFile(), "Robin");
    auto* importButton = sheet->findChild<QPushButton*>(QStringLiteral("whatsapp.import.button"));
    ASSERT_NE(importButton, nullptr);
    ASSERT_FALSE(importButton->isEnabled());
    auto* dayFirst =
        sheet->findChild<QRadioButton*>(QStringLiteral("whatsapp.import.dateOrder.dmy"));
    ASSERT_NE(dayFirst, nullptr);
    ASSERT_EQ(dayFirst->text(), "Day first (3 April 2024)");
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(dayFirst);
    ASSERT_NE(element->actionInterface(), nullptr);
    element->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QCoreApplication::processEvents();
    EXPECT_TRUE(dayFirst->isChecked());
    EXPECT_EQ(f.model->whatsAppImport()->dateOrder, WhatsAppDateOrder::dayMonthYear);
    EXPECT_TRUE(importButton->isEnabled());
}

} // namespace
} // namespace vellumark::Fixtures
