// The export sheet's running and finished views take the height of what they show, not the
// height of the form before them; the running view keeps its size while progress comes in, so a
// click on Cancel Export lands; and the Save in row and the finished view show a folder's name in
// the order it is written, a right-to-left title in it included.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTest>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/export_sheet.h"
#include "app/ui/ui_support.h"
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

// The export sheet shown and its Export pressed: the library has the run.
void startExport(ShownSheetFixture& f) {
    f.show(makeExportSheet(*f.model, nullptr));
    f.child<QPushButton>("export.start")->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(f.library->exportCalls.size(), 1u);
}

TEST(ExportSheetViews, RunningAndFinishedTakeTheHeightOfWhatTheyShow) {
    ShownSheetFixture f;
    ASSERT_NO_FATAL_FAILURE(startExport(f));
    auto* cancel = f.child<QPushButton>("export.cancelRunning");
    ASSERT_TRUE(cancel->isVisible());
    // The running view's margin is all there is below its Cancel Export.
    EXPECT_LE(spaceBelowContent(*f.sheet), 40);

    finishExport(*f.library, "/out/Chat c");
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

// Every size the watched window is given.
struct ResizeSpy : QObject {
    explicit ResizeSpy(QWidget* watched) { watched->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            sizes.push_back(static_cast<QResizeEvent*>(event)->size());
        return false;
    }
    std::vector<QSize> sizes;
};

TEST(ExportSheetViews, TheRunningViewHoldsStillWhileProgressComesAndCancelTakesAClick) {
    ShownSheetFixture f;
    ASSERT_NO_FATAL_FAILURE(startExport(f));
    auto& call = f.library->exportCalls[0];
    auto* cancel = f.child<QPushButton>("export.cancelRunning");
    ASSERT_TRUE(cancel->isVisible());
    const QSize running = f.sheet->size();
    const QPoint cancelAt = cancel->mapTo(f.sheet.get(), QPoint());
    ResizeSpy spy(f.sheet.get());
    // Steps with and without a text, a long one among them, each far enough apart to be shown.
    const std::string steps[] = {"", "Reading the messages", "",
                                 "Writing the PDF: page 12 of 480, with the pictures of every "
                                 "attachment of this conversation drawn at their printed size",
                                 "Writing the workbook"};
    double fraction = 0;
    for (int round = 0; round < 4; ++round)
        for (const std::string& step : steps) {
            fraction += 0.01;
            call.progress(fraction, step);
            QCoreApplication::processEvents();
        }
    EXPECT_TRUE(spy.sizes.empty())
        << spy.sizes.size() << " resizes, the first to " << spy.sizes.front().width() << "x"
        << spy.sizes.front().height();
    EXPECT_EQ(f.sheet->size(), running);
    EXPECT_EQ(cancel->mapTo(f.sheet.get(), QPoint()), cancelAt);
    // A click between two reports reaches Cancel Export.
    QTest::mousePress(cancel, Qt::LeftButton);
    call.progress(fraction + 0.01, "Writing the PDF");
    QCoreApplication::processEvents();
    QTest::mouseRelease(cancel, Qt::LeftButton);
    EXPECT_TRUE(call.stop.stop_requested());
}

TEST(ExportSheetViews, AFileNameIsShownInTheOrderItIsWritten) {
    const std::string rli = "\u2067";
    const std::string pdi = "\u2069";
    struct Case {
        const char* name;
        std::string written;
        std::string shown;
    } cases[] = {
        {"left to right", "Exhibit A - Chat c - 2024-03-10", "Exhibit A - Chat c - 2024-03-10"},
        {"an Arabic title between",
         "Exhibit W - \u0627\u0644\u0639\u0627\u0626\u0644\u0629 - 2024-03-10",
         "Exhibit W - " + rli + "\u0627\u0644\u0639\u0627\u0626\u0644\u0629" + pdi +
             " - 2024-03-10"},
        {"a title first", "\u05e9\u05e8\u05d4 - 2024-03-10",
         rli + "\u05e9\u05e8\u05d4" + pdi + " - 2024-03-10"},
        // Digits between two right-to-left words belong to their stretch.
        {"digits inside a title", "\u05d7\u05d5\u05e4\u05e9\u05d4 2024 \u05e7\u05d9\u05e5 - x",
         rli + "\u05d7\u05d5\u05e4\u05e9\u05d4 2024 \u05e7\u05d9\u05e5" + pdi + " - x"},
        {"an isolate left open", "a\u2067b", "a\u2067b\u2069"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileNameInWrittenOrder(c.written), c.shown);
    }

    // The Save in row (and the whole path in its tooltip) and, after the run, the finished view
    // show the date after the title, as the name is written.
    ShownSheetFixture f;
    const QString hebrew = QString::fromUtf8("\u05e9\u05e8\u05d4");
    const std::filesystem::path chosen = f.scratch.path() / (hebrew + " 2024").toStdString();
    std::filesystem::create_directories(chosen);
    f.settings->setValue("export.destinationFolder", chosen.string());
    ASSERT_NO_FATAL_FAILURE(startExport(f));
    auto* saveIn = f.child<QLabel>("export.destination");
    ASSERT_NE(saveIn, nullptr);
    EXPECT_TRUE(showsBefore(*saveIn, hebrew, QStringLiteral("2024")));
    const QLabel tooltip(saveIn->toolTip());
    EXPECT_TRUE(showsBefore(tooltip, hebrew, QStringLiteral("2024")));

    const QString title = QString::fromUtf8("\u0627\u0644\u0639\u0627\u0626\u0644\u0629");
    finishExport(*f.library, "/out/Exhibit W - " + title.toStdString() + " - 2024-03-10");
    QLabel* folder = nullptr;
    for (QLabel* label : f.sheet->findChildren<QLabel*>())
        if (label->isVisible() && label->text().contains(title))
            folder = label;
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(showsBefore(*folder, title, QStringLiteral("2024")));
    EXPECT_TRUE(showsBefore(*folder, QStringLiteral("Exhibit"), QStringLiteral("2024")));
}

} // namespace
} // namespace vellumark::Fixtures
