// The main window: the access screen or the three columns, the toolbar and menus, and the one
// place that opens the window's sheets and alerts when their model property is set.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <cstdint>

#include "app/ui/window_actions.h"

class QAction;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QDialog;
class QMessageBox;

namespace vellumark {

class AppModel;
class AccessView;
class ConversationListView;
class DateRangeToggle;
class SidebarView;
class TimelineView;
class UnlockSheet;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppModel& model, QWidget* parent = nullptr);
    ~MainWindow() override;

    SidebarView* sidebar() const { return sidebar_; }
    ConversationListView* conversations() const { return conversations_; }
    TimelineView* timeline() const { return timeline_; }
    QWidget* currentSheet() const { return sheet_; }
    QAction* action(const char* name) const;

    WindowActions actions();
    // Where the WhatsApp import's file dialog opens.
    static QString importStartFolder();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenus();
    void buildToolbar();
    void updateScreen();
    void updateCommands();
    void presentSheets();
    void presentUnlock();
    void presentPicksAlert();
    // Whether quitting may go ahead now: true when it would lose nothing. While messages are
    // picked or redactions could not be saved it opens the quit question instead and answers
    // false; the window closes again once the user chooses Quit (or Save and Quit saves).
    bool confirmQuit();
    // Asks before the open conversation is left while its redactions are not saved (the model
    // holds the leave until the answer): Cancel stays, Leave goes without them, and Save and
    // Leave goes once saving again worked, or asks again saying that it did not.
    void presentLeaveQuestion();
    void presentWhatsAppAlert();
    // Once the window manager has framed the first shown window: the window as large as it
    // would like with its frame on the screen's free area, or maximized where it cannot be.
    void fitToScreenOnceFramed();
    // Opens the dialog window-modally when no other sheet is up; closes call `closed`.
    void openSheet(QWidget* dialog);

    AppModel& model_;
    QStackedWidget* screens_;
    QSplitter* columns_;
    SidebarView* sidebar_;
    ConversationListView* conversations_;
    TimelineView* timeline_;
    AccessView* access_;
    QPointer<QWidget> sheet_;
    QPointer<UnlockSheet> unlockSheet_;
    QPointer<QMessageBox> picksAlert_;
    QPointer<QMessageBox> quitQuestion_;
    // The user answered Quit (or saving again worked): the next close goes ahead.
    bool quitConfirmed_ = false;
    // Save and Quit could not save: the question says so when it comes again.
    bool savingAgainFailed_ = false;
    QPointer<QMessageBox> leaveQuestion_;
    // Save and Leave could not save: the question says so when it comes again.
    bool leaveSaveFailed_ = false;
    QPointer<QMessageBox> whatsAppAlert_;
    QPointer<QDialog> acknowledgements_;
    QPointer<QDialog> settings_;
    DateRangeToggle* dateRange_ = nullptr;
    // Fitting the window to the screen once the window manager has framed it, after it is
    // first shown.
    enum class Fitting { notShown, awaitingFrame, done };
    Fitting fitting_ = Fitting::notShown;
};

} // namespace vellumark
