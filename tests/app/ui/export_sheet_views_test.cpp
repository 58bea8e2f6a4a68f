// The export sheet's running and finished views take the height of what they show, not the
// height of the form before them.
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/ui/export_sheet.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

// How far below the lowest thing shown the sheet ends.
int spaceBelowContent(QWidget& sheet) {
    int lowest = 0;
    for (QWidget* child : sheet.findChildren<QWidget*>())
        if (child->isVisible() && child->findChildren<QWidget*>().empty())
            lowest = std::max(lowest, child->mapTo(&sheet, QPoint(0, child->height())).y());
    return sheet.height() - lowest;
}

TEST(ExportSheetViews, RunningAndFinishedTakeTheHeightOfWhatTheyShow) {
    ShownSheetFixture f;
    f.show(makeExportSheet(*f.model, nullptr));
    f.child<QPushButton>("export.start")->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(f.library->exportCalls.size(), 1u);
    auto* cancel = f.child<QPushButton>("export.cancelRunning");
    ASSERT_TRUE(cancel->isVisible());
    // The running view's margin is all there is below its Cancel Export.
    EXPECT_LE(spaceBelowContent(*f.sheet), 40);

    ExportSummary summary;
    summary.folderURL = "/out/Chat c";
    summary.messageCount = 7;
    summary.pageCount = 1;
    f.library->exportCalls[0].done(summary);
    QCoreApplication::processEvents();
    auto* done = f.child<QPushButton>("export.done");
    ASSERT_TRUE(done->isVisible());
    EXPECT_LE(spaceBelowContent(*f.sheet), 40);
    // The buttons follow the Folder line, with no empty stretch between them.
    QLabel* folder = nullptr;
    for (QLabel* label : f.sheet->findChildren<QLabel*>())
        if (label->isVisible() && label->text() == QStringLiteral("Chat c"))
            folder = label;
    ASSERT_NE(folder, nullptr);
    const int folderBottom = folder->mapTo(f.sheet.get(), QPoint(0, folder->height())).y();
    EXPECT_LE(done->mapTo(f.sheet.get(), QPoint()).y() - folderBottom, 30);
}

} // namespace
} // namespace vellumark::Fixtures
