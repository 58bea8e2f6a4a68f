// The time zone in the WhatsApp import sheet: the note says the file is read "in the zone
// below", so the picker stands below it, with a visible "Time zone" label that a screen reader
// also gives as the picker's label.
#include <QAccessible>
#include <QDialog>
#include <QLabel>

#include <gtest/gtest.h>

#include "core/whatsapp/import_texts.h"

#include "app/ui/time_zone_picker.h"
#include "app/ui/whatsapp_sheet.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

QLabel* shownLabel(QWidget& sheet, const QString& text) {
    for (QLabel* label : sheet.findChildren<QLabel*>())
        if (label->isVisible() && label->text() == text)
            return label;
    return nullptr;
}

int top(QWidget& sheet, QWidget* widget) {
    return widget->mapTo(&sheet, QPoint(0, 0)).y();
}

TEST(WhatsAppSheetZone, TheLabelledPickerStandsBelowTheNoteThatPointsToIt) {
    UiFixture f;
    WhatsAppImportState state;
    state.id = "z1";
    state.file = ambiguousWhatsAppChat(12, {{"Robin", 7}, {"Sam", 5}}, 'c');
    state.timeZoneID = "Asia/Tokyo";
    f.model->setWhatsAppImport(state);
    std::unique_ptr<QDialog> sheet(makeWhatsAppSheet(*f.model, nullptr));
    sheet->show();
    QCoreApplication::processEvents();

    auto* picker = sheet->findChild<TimeZonePicker*>();
    ASSERT_NE(picker, nullptr);
    QLabel* note =
        shownLabel(*sheet, QString::fromStdString(WhatsApp::WhatsAppStrings::timeZoneNote()));
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(note->text().contains(QStringLiteral("in the zone below")));
    QLabel* kept = shownLabel(*sheet, QStringLiteral("Imported chats are not kept when Vellumark "
                                                     "quits: import the file again next time."));
    ASSERT_NE(kept, nullptr);
    // Note, then the labelled picker on one row, then the line about not keeping the chat.
    EXPECT_GE(top(*sheet, picker), top(*sheet, note) + note->height());
    EXPECT_GE(top(*sheet, kept), top(*sheet, picker) + picker->height());
    QLabel* label = shownLabel(*sheet, QStringLiteral("Time zone"));
    ASSERT_NE(label, nullptr);
    EXPECT_LT(std::abs(top(*sheet, label) + label->height() / 2 -
                       (top(*sheet, picker) + picker->height() / 2)),
              picker->height() / 2);
    EXPECT_LT(label->mapTo(sheet.get(), QPoint(0, 0)).x(),
              picker->mapTo(sheet.get(), QPoint(0, 0)).x());

    // For a screen reader: the label names the picker, whose own name says the zone.
    EXPECT_EQ(label->buddy(), picker);
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(picker);
    ASSERT_NE(access, nullptr);
    bool labelled = false;
    for (const auto& [other, relation] : access->relations(QAccessible::Label))
        labelled = labelled || other->object() == label;
    EXPECT_TRUE(labelled);
    EXPECT_TRUE(access->text(QAccessible::Name).startsWith(QStringLiteral("Time zone, Tokyo")))
        << access->text(QAccessible::Name).toStdString();

    // The picker still writes the chosen zone into the import.
    emit picker->zoneChosen(QStringLiteral("Europe/Oslo"));
    EXPECT_EQ(f.model->whatsAppImport()->timeZoneID, "Europe/Oslo");
}

} // namespace
} // namespace vellumark::Fixtures
