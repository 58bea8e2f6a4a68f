// The main window and its commands.
#include "app/ui/main_window.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <QWindow>
#include <algorithm>

#include "core/whatsapp/import_texts.h"

#include "app/model/app_model.h"
#include "app/model/text_helpers.h"
#include "app/ui/access_view.h"
#include "app/ui/acknowledgements_window.h"
#include "app/ui/conversation_list_view.h"
#include "app/ui/date_range_panel.h"
#include "app/ui/export_sheet.h"
#include "app/ui/redact_word_sheet.h"
#include "app/ui/redaction_list_sheet.h"
#include "app/ui/settings_window.h"
#include "app/ui/sidebar_view.h"
#include "app/ui/timeline_presenter.h"
#include "app/ui/timeline_view.h"
#include "app/ui/ui_support.h"
#include "app/ui/unlock_sheet.h"
#include "app/ui/updater.h"
#include "app/ui/whatsapp_help.h"
#include "app/ui/whatsapp_sheet.h"
#include "app/ui/window_placement.h"

namespace vellumark {

namespace {

// The window's size where the screen has the room.
constexpr QSize openingSize(1200, 760);

// One window however often it is chosen: made the first time, a second choice brings the open
// one forward.
template <class Make> void showSingleWindow(QPointer<QDialog>& window, Make make) {
    // The pointer empties itself when the dialog is deleted, and the dialog is deleted when it
    // closes. A later choice therefore finds it empty and builds a new window, while a choice made
    // with the window still open skips to the three calls that bring it forward.
    if (!window) {
        window = make();
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

// A command on the targets as its menu shows it while drawn: the English title, not looked up,
// followed by the model's suffix naming the picked targets (" (2 picked messages)"), if any.
QString targetsTitle(const AppModel& model, std::string_view title) {
    return qs(std::string(title) + model.pickedTargetsSuffix());
}

// The question asked before something that is not saved would be lost. Return and Escape answer
// Cancel, the one answer that loses nothing; saving again is offered only where it can work.
struct LossQuestion {
    // The object names are `<name>.question`, `<name>.cancel`, `<name>.save` and `<name>.<name>`.
    QString name;
    QString text;
    QString informative;
    // No such button when empty.
    QString saveTitle;
    // Title of the button that goes ahead and loses the unsaved work. askBeforeLoss gives that
    // button the destructive role and never makes it the default.
    QString goTitle;
};

// The box with the two buttons a caller compares the answer against; Cancel is left out because
// callers treat it as the remaining case. `save` is null when the question had no saveTitle. The
// pointers are good only while the box lives, since it deletes itself on closing.
struct LossQuestionButtons {
    QMessageBox* box;
    QPushButton* save;
    QPushButton* go;
};

// Builds the question but does not open it, so that the caller can store the box and connect its
// handlers first. The caller must call open() itself. The box is window-modal and does not block:
// the answer comes through the box's signals after the calling function has returned.
LossQuestionButtons askBeforeLoss(QWidget* parent, const LossQuestion& question) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(question.name + QStringLiteral(".question"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(question.text);
    box->setInformativeText(question.informative);
    QPushButton* cancel = box->addButton(localizedText("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(question.name + QStringLiteral(".cancel"));
    QPushButton* save = nullptr;
    if (!question.saveTitle.isEmpty()) {
        save = box->addButton(question.saveTitle, QMessageBox::AcceptRole);
        save->setObjectName(question.name + QStringLiteral(".save"));
        // A dialog's auto-default button takes over Return while it has the focus. With that
        // turned off here and on the button below, Return stays with the default button, Cancel,
        // even after the user has tabbed to another one.
        save->setAutoDefault(false);
    }
    QPushButton* go = box->addButton(question.goTitle, QMessageBox::DestructiveRole);
    go->setObjectName(question.name + QLatin1Char('.') + question.name);
    go->setAutoDefault(false);
    // The default button answers Return and the escape button answers Escape. Both must be named,
    // because Qt would otherwise choose them from the roles and the order of the buttons.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    return {box, save, go};
}

// A line edit of the desktop claims some Ctrl+letter keys before any shortcut is looked up
// (Ctrl+E moves to the end of the line, Emacs-style), so a menu item with such a key could not be
// reached while the keyboard is in the search field or a day field. The window's menu items and
// shortcuts come first wherever the focus is; a field keeps only the keys it edits with. A key
// whose item is turned off, or one the window cannot take now (a sheet is in front of it), still
// goes to the field.
class MenuKeysFirst : public QObject {
public:
    // Installed on the application, so it sees the events of each object in the program before the
    // object does. The window is its parent and deletes it, and Qt drops the filter of a deleted
    // object, so nothing has to remove it.
    explicit MenuKeysFirst(QMainWindow* window) : QObject(window), window_(window) {
        qApp->installEventFilter(this);
    }

protected:
    // Before Qt looks up a shortcut it sends the focused widget a ShortcutOverride event; a widget
    // that accepts it gets the key as ordinary input instead. This filter stops that event from
    // reaching the widget when an enabled item has the key. With the focus in the search field,
    // Ctrl+E opens the export while menu.export is enabled; while it is disabled the filter
    // returns false and the field moves its cursor to the end of the line.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (isEditingKey(*key) || !reachesEnabledItem(QKeySequence(key->keyCombination())))
            return false;
        // Unclaimed, the key is looked up among the shortcuts.
        key->ignore();
        // Returning true keeps the event from the widget, which could otherwise accept it again
        // and undo the ignore() above.
        return true;
    }

private:
    // The keys a text field keeps although the window's menu has some of them too. Ctrl+Z is the
    // case that matters: typed in a search field it undoes the typing, and it must not silently
    // undo a redaction through menu.undo. With the focus on a widget that does not claim the key,
    // the same key still reaches the menu.
    static bool isEditingKey(const QKeyEvent& key) {
        for (auto editing : {QKeySequence::Undo, QKeySequence::Redo, QKeySequence::Copy,
                             QKeySequence::Cut, QKeySequence::Paste, QKeySequence::SelectAll})
            if (key.matches(editing))
                return true;
        return false;
    }

    // Asks the live actions and shortcuts at each key press and keeps no list of its own, so a new
    // menu item or a changed enabled state counts at once. An exact match is required: a key that
    // is just the beginning of a longer sequence does not count.
    bool reachesEnabledItem(const QKeySequence& pressed) const {
        auto matches = [&](const QList<QKeySequence>& keys) {
            return std::ranges::any_of(keys, [&](const QKeySequence& key) {
                return key.matches(pressed) == QKeySequence::ExactMatch;
            });
        };
        // Menus made with menuBar()->addMenu are children of the menu bar and own their actions,
        // so the recursive search finds the items of all of them. Toolbar actions are not covered;
        // they have no keys of their own.
        for (QAction* action : window_->menuBar()->findChildren<QAction*>())
            if (action->isEnabled() && matches(action->shortcuts()))
                return true;
        // Direct children only: these are shortcuts made with the window as parent, such as Ctrl+F
        // from the constructor. A shortcut that belongs to a sheet or a panel is not taken for one
        // of the window's.
        for (QShortcut* shortcut : window_->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
            if (shortcut->isEnabled() && matches(shortcut->keys()))
                return true;
        return false;
    }

    QMainWindow* window_;
};

} // namespace

// The order matters here. The three columns and the access screen exist before anything can switch
// between them, the toolbar and the menus are built before updateCommands looks their actions up
// by name, and the first updateScreen and updateCommands come last. The model is kept by reference
// and must outlive the window.
MainWindow::MainWindow(AppModel& model, QWidget* parent) : QMainWindow(parent), model_(model) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Vellumark"));
    // Small enough for a 1024x600 screen and a 1366x768 one at 125 % (about 1093x614 free), with
    // the window's frame; it opens at 1200x760 where the screen has the room. Until the window
    // manager has framed the window its frame is a guess; once framed, the window is fitted again
    // (showEvent).
    setMinimumSize(960, 520);
    // Holds where no screen is known. With a screen, the placement below replaces it by a size
    // that takes the free area and an assumed frame into account.
    resize(openingSize);
    if (const QScreen* screen = this->screen()) {
        const auto placement =
            WindowPlacement::place(screen->availableGeometry(), WindowPlacement::assumedFrame,
                                   openingSize, minimumSize(), QPoint());
        resize(placement.size);
        if (placement.maximized)
            setWindowState(windowState() | Qt::WindowMaximized);
    }
    setAcceptDrops(true);

    screens_ = new QStackedWidget(this);
    columns_ = new QSplitter(Qt::Horizontal, screens_);
    columns_->setChildrenCollapsible(true);
    sidebar_ = new SidebarView(model_, actions(), columns_);
    conversations_ = new ConversationListView(model_, actions(), columns_);
    timeline_ = new TimelineView(model_, columns_);
    columns_->addWidget(sidebar_);
    columns_->addWidget(conversations_);
    columns_->addWidget(timeline_);
    // Extra width goes to the timeline: the first two columns have stretch 0 and keep their width
    // when the window grows, the third has stretch 1 and takes the rest.
    columns_->setStretchFactor(0, 0);
    columns_->setStretchFactor(1, 0);
    columns_->setStretchFactor(2, 1);
    // The three widths add up to the opening width: 250 + 290 + 660 = 1200. In a window of another
    // width the splitter shares the difference out by the stretch factors.
    columns_->setSizes({250, 290, 660});
    access_ = new AccessView(model_, actions(), screens_);
    screens_->addWidget(columns_);
    screens_->addWidget(access_);
    setCentralWidget(screens_);

    buildToolbar();
    buildMenus();
    new MenuKeysFirst(this);
    // Ctrl+F goes to the conversation search from anywhere in the window.
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        // The search field is part of the columns. While the access screen is shown the key does
        // nothing, rather than moving the focus to a field nobody can see.
        if (screens_->currentWidget() != columns_)
            return;
        QLineEdit* search = conversations_->searchField();
        search->setFocus(Qt::ShortcutFocusReason);
        // Selecting the old text lets the next typed letter replace it, so a second Ctrl+F starts
        // a new search without clearing the field first.
        search->selectAll();
    });

    // libraryChanged is the signal that may change the access status, so it updates the screen as
    // well as the commands. The signals in the list below change just what the commands show.
    connect(&model_, &AppModel::libraryChanged, this, [this] {
        updateScreen();
        updateCommands();
    });
    // A command whose state depends on something new in the model needs that signal in this list,
    // or it stays enabled or disabled as it was until some other signal comes. Running
    // updateCommands several times for one change is harmless, as it works out everything afresh.
    for (auto signal :
         {&AppModel::selectedConversationIDChanged, &AppModel::messagesChanged,
          &AppModel::isLoadingMessagesChanged, &AppModel::sidebarSelectionChanged,
          &AppModel::dateRangeChanged, &AppModel::isPickingChanged, &AppModel::pickedChanged,
          &AppModel::targetsChanged, &AppModel::undoStateChanged, &AppModel::whatsAppChanged,
          &AppModel::timeZoneIDChanged, &AppModel::sheetsChanged})
        connect(&model_, signal, this, [this] { updateCommands(); });
    // This is a second connection to sheetsChanged. Qt calls slots in the order they were
    // connected, so the commands are updated first and the sheet is opened or closed after that.
    connect(&model_, &AppModel::sheetsChanged, this, [this] { presentSheets(); });
    connect(&model_, &AppModel::whatsAppChanged, this, [this] {
        presentSheets();
        presentWhatsAppAlert();
    });
    connect(&model_, &AppModel::unlockSourceChanged, this, [this] { presentUnlock(); });
    connect(&model_, &AppModel::confirmLeavePickingChanged, this, [this] { presentPicksAlert(); });
    connect(&model_, &AppModel::confirmLeaveConversationChanged, this,
            [this] { presentLeaveQuestion(); });
    updateScreen();
    updateCommands();
}

MainWindow::~MainWindow() {
    // The windows and sheets go first, while this is still a whole main window: their handlers
    // (a closed sheet opens the next one) must never reach a window that is being taken apart.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isWindow()) {
            // Cutting the connections to this window before the delete is what keeps the
            // `destroyed` handler from openSheet from queueing another presentSheets. The children
            // that are not windows are left to QObject, which deletes them afterwards.
            disconnect(child, nullptr, this, nullptr);
            delete child;
        }
}

// Returns closures that the sidebar, the conversation list, the access screen and the menu items
// share, so a command does the same wherever it is chosen. They capture `this`; the views that
// hold them are children of this window and go with it.
WindowActions MainWindow::actions() {
    WindowActions out;
    out.addBackupFolder = [this] {
        auto* dialog = new QFileDialog(this, localizedText("Add Backup Folder\u2026"));
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<MainWindow> self(this);
        connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& folder) {
            if (self && !folder.isEmpty())
                self->model_.addBackupFolder(std::filesystem::path(folder.toStdString()));
        });
        dialog->open();
    };
    out.importWhatsAppChat = [this] {
        // Checked here although the menu item is disabled in the same case, because the views call
        // this closure directly without going through the menu item.
        if (!model_.canImportWhatsApp())
            return;
        auto* dialog = new QFileDialog(this, qs(WhatsApp::WhatsAppStrings::importMenuTitle()),
                                       importStartFolder());
        // A chat is a .txt or .zip file, or the folder an unpacked export makes.
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setNameFilters(
            {localizedText("WhatsApp chat (*.txt *.zip)"), localizedText("All files (*)")});
        // The extra button needs Qt's own dialog: a native one has no button box of widgets to add
        // it to. The option must be set before the button box is looked up below.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        // In a mode that picks existing files, opening a folder only walks into it and can never
        // be the answer. This button makes the folder being shown the answer, which is how an
        // unpacked export is chosen.
        auto* chooseFolder = new QPushButton(localizedText("Choose This Folder"), dialog);
        chooseFolder->setObjectName(QStringLiteral("importWhatsApp.chooseFolder"));
        if (auto* box = dialog->findChild<QDialogButtonBox*>())
            box->addButton(chooseFolder, QDialogButtonBox::ActionRole);
        QPointer<QFileDialog> guard(dialog);
        connect(chooseFolder, &QPushButton::clicked, dialog, [this, guard] {
            if (!guard)
                return;
            // The folder is read before close(), because closing starts the deletion of the
            // dialog. Closing this way does not accept the dialog, so filesSelected stays silent
            // and the import is not started twice.
            const QString folder = guard->directory().absolutePath();
            guard->close();
            // Asked again because the dialog does not block: the model may have become unable to
            // import while it stood open.
            if (model_.canImportWhatsApp())
                model_.readWhatsAppFiles({std::filesystem::path(folder.toStdString())});
        });
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<MainWindow> self(this);
        connect(dialog, &QFileDialog::filesSelected, this, [self](const QStringList& files) {
            if (!self || files.isEmpty())
                return;
            std::vector<std::filesystem::path> urls;
            for (const auto& file : files)
                urls.emplace_back(file.toStdString());
            self->model_.readWhatsAppFiles(urls);
        });
        dialog->open();
    };
    out.refresh = [this] {
        model_.refresh();
    };
    return out;
}

// Searches the whole tree below the window by object name, so names must be unique across the
// toolbar and the menus. It returns null for an unknown name, and callers have to check for that.
QAction* MainWindow::action(const char* name) const {
    return findChild<QAction*>(QString::fromLatin1(name));
}

void MainWindow::buildToolbar() {
    auto* toolbar = addToolBar(localizedText("Timeline"));
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);

    auto* dateRange = toolbar->addAction(symbolIcon("calendar"), localizedText("Date Range"));
    dateRange->setObjectName(QStringLiteral("toolbar.dateRange"));
    dateRange->setToolTip(localizedText("Limit the conversation to a date range"));
    // A toolbar makes its own button for an action added to it. The button is fetched so that the
    // date panel gets it as a widget to work with and the screen reader support can be attached to
    // it.
    auto* dateRangeButton = qobject_cast<QToolButton*>(toolbar->widgetForAction(dateRange));
    dateRange_ = new DateRangeToggle(model_, this, dateRangeButton);
    // The button opens and closes the panel, and its checked look says whether a range is on:
    // the click that opens the panel turns no range on.
    connect(dateRange, &QAction::triggered, this, [this, dateRange] {
        dateRange->setChecked(model_.useDateRange());
        dateRange_->toggle();
    });
    clickedByScreenReader(dateRangeButton, QAccessibleActionInterface::pressAction());

    auto* pick = toolbar->addAction(symbolIcon("checklist"), localizedText("Pick Messages"));
    pick->setObjectName(QStringLiteral("toolbar.pickMessages"));
    pick->setCheckable(true);
    pick->setToolTip(localizedText("Pick messages for an excerpt with context (Ctrl+K)"));
    // `on` is what the click asks for, not what has happened. The check is therefore read back
    // from the model afterwards, so that the button shows the mode the model is really in if the
    // request did not take effect at once.
    connect(pick, &QAction::triggered, this, [this, pick](bool on) {
        TimelineView::setPicking(model_, on);
        pick->setChecked(model_.isPicking());
    });
    clickedByScreenReader(qobject_cast<QToolButton*>(toolbar->widgetForAction(pick)),
                          QAccessibleActionInterface::toggleAction());

    auto* redact = new QToolButton(toolbar);
    redact->setObjectName(QStringLiteral("toolbar.redact"));
    redact->setText(localizedText("Redact"));
    redact->setIcon(symbolIcon("rectangle.fill.badge.minus"));
    redact->setToolTip(localizedText(
        "Black out text or attachments. Select messages first, or redact a word everywhere."));
    redact->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    redact->setPopupMode(QToolButton::InstantPopup);
    auto* redactMenu = new QMenu(redact);
    connect(redactMenu, &QMenu::aboutToShow, this, [this, redactMenu] {
        // Titles follow the selection and picks when the menu opens.
        redactMenu->clear();
        // The title is made when the menu opens, but targetMessages() is asked when the entry is
        // chosen, so the command acts on the targets of that moment.
        auto* text = redactMenu->addAction(targetsTitle(model_, "Redact Text"), this,
                                           [this] { model_.redactText(model_.targetMessages()); });
        text->setEnabled(model_.targetCount() > 0);
        auto* attachments =
            redactMenu->addAction(targetsTitle(model_, "Redact Attachments"), this,
                                  [this] { model_.redactAttachments(model_.targetMessages()); });
        attachments->setEnabled(model_.targetCount() > 0);
        redactMenu->addAction(localizedText("Redact a Word\u2026"), this,
                              [this] { model_.setShowRedactWord(true); });
        redactMenu->addSeparator();
        auto* remove =
            redactMenu->addAction(targetsTitle(model_, "Remove Redaction"), this,
                                  [this] { model_.removeRedactions(model_.targetMessages()); });
        remove->setEnabled(model_.targetsHaveRedaction());
        redactMenu->addAction(localizedText("Show Redactions\u2026"), this,
                              [this] { model_.setShowRedactionList(true); });
    });
    redact->setMenu(redactMenu);
    // addWidget wraps the button in an action, and it is the wrapper that updateCommands enables
    // and disables. It needs a name of its own, because MainWindow::action finds actions and not
    // the button called toolbar.redact.
    auto* redactAction = toolbar->addWidget(redact);
    redactAction->setObjectName(QStringLiteral("toolbar.redactAction"));

    auto* exportAction =
        toolbar->addAction(symbolIcon("square.and.arrow.up"), localizedText("Export"));
    exportAction->setObjectName(QStringLiteral("toolbar.export"));
    exportAction->setToolTip(localizedText("Export to PDF and Excel (Ctrl+E)"));
    connect(exportAction, &QAction::triggered, this, [this] { model_.setShowExport(true); });
}

void MainWindow::buildMenus() {
    // Gives an action the object name by which updateCommands finds it. A name that differs
    // between the two places raises no error: the lookup returns null, the update is skipped and
    // the item keeps the state it was built with.
    auto named = [](QAction* action, const char* name) {
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    QMenu* file = menuBar()->addMenu(localizedText("&File"));
    named(file->addAction(localizedText("Add Backup Folder\u2026"),
                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), this,
                          [this] { actions().addBackupFolder(); }),
          "menu.addBackupFolder");
    named(file->addAction(qs(WhatsApp::WhatsAppStrings::importMenuTitle()),
                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I), this,
                          [this] { actions().importWhatsAppChat(); }),
          "menu.importWhatsApp");
    file->addSeparator();
    named(file->addAction(localizedText("Export\u2026"), QKeySequence(Qt::CTRL | Qt::Key_E), this,
                          [this] { model_.setShowExport(true); }),
          "menu.export");
    file->addSeparator();
    named(file->addAction(
              localizedText("Settings\u2026"), QKeySequence(Qt::CTRL | Qt::Key_Comma), this,
              [this] {
                  showSingleWindow(settings_, [this] { return makeSettingsWindow(model_, this); });
              }),
          "menu.settings");
    file->addSeparator();
    // Quit closes the window instead of ending the application directly, so that it passes through
    // closeEvent and its question about unsaved work like the window's own close button.
    named(file->addAction(localizedText("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), this,
                          [this] { close(); }),
          "menu.quit");

    QMenu* edit = menuBar()->addMenu(localizedText("&Edit"));
    // The titles here are placeholders for the time before the first update. updateCommands
    // replaces them with the model's own undo and redo titles, which can change after each step.
    named(
        edit->addAction(localizedText("Undo"), QKeySequence::Undo, this, [this] { model_.undo(); }),
        "menu.undo");
    named(
        edit->addAction(localizedText("Redo"), QKeySequence::Redo, this, [this] { model_.redo(); }),
        "menu.redo");

    QMenu* view = menuBar()->addMenu(localizedText("&View"));
    named(view->addAction(localizedText("Refresh"), QKeySequence(Qt::CTRL | Qt::Key_R), this,
                          [this] { model_.refresh(); }),
          "menu.refresh");
    view->addSeparator();
    // The toolbar's Date Range is no Tab stop; the menu and its key reach it from the keyboard.
    named(view->addAction(localizedText("Date Range\u2026"),
                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), this,
                          [this] { dateRange_->toggle(); }),
          "menu.dateRange");

    QMenu* messages = menuBar()->addMenu(localizedText("&Messages"));
    auto* pick = named(messages->addAction(localizedText("Pick Messages"),
                                           QKeySequence(Qt::CTRL | Qt::Key_K), this,
                                           [this] { model_.requestPicking(!model_.isPicking()); }),
                       "menu.pickMessages");
    pick->setCheckable(true);
    named(messages->addAction(localizedText("Select All Messages"), this,
                              [this] { model_.selectAll(); }),
          "menu.selectAll");
    named(messages->addAction(localizedText("Clear Picked Messages"), this,
                              [this] { TimelineView::clearPicks(model_); }),
          "menu.clearPicks");
    messages->addSeparator();
    named(messages->addAction(localizedText("Redact Text"),
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X), this,
                              [this] { model_.redactText(model_.targetMessages()); }),
          "menu.redactText");
    named(messages->addAction(localizedText("Redact Attachments"),
                              QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_X), this,
                              [this] { model_.redactAttachments(model_.targetMessages()); }),
          "menu.redactAttachments");
    named(messages->addAction(localizedText("Redact a Word\u2026"),
                              QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R), this,
                              [this] { model_.setShowRedactWord(true); }),
          "menu.redactWord");
    named(messages->addAction(localizedText("Remove Redaction"), this,
                              [this] { model_.removeRedactions(model_.targetMessages()); }),
          "menu.removeRedaction");
    named(messages->addAction(localizedText("Show Redactions\u2026"),
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), this,
                              [this] { model_.setShowRedactionList(true); }),
          "menu.showRedactions");

    QMenu* help = menuBar()->addMenu(localizedText("&Help"));
    help->addAction(localizedText("How to Make an iPhone Backup"), this,
                    [this] { model_.setShowBackupGuide(true); });
    help->addAction(localizedText("How to Export a WhatsApp Chat"), this,
                    [this] { model_.setShowWhatsAppHelp(true); });
    help->addAction(localizedText("Forgot the Backup Password?"), this,
                    [] { openAddress(HelpAddresses::forgotPassword()); });
    help->addAction(localizedText("Privacy"), this, [] { openAddress(HelpAddresses::privacy()); });
    help->addAction(localizedText("Support"), this, [] { openAddress(HelpAddresses::support()); });
    help->addSeparator();
    named(help->addAction(localizedText("Check for Updates\u2026"), this,
                          [this] {
                              QMessageBox::information(this, localizedText("Check for Updates"),
                                                       qs(Updater::checkAnswer()));
                          }),
          "menu.checkForUpdates");
    named(help->addAction(localizedText("Acknowledgements"), this,
                          [this] {
                              showSingleWindow(acknowledgements_,
                                               [this] { return makeAcknowledgementsWindow(this); });
                          }),
          "menu.acknowledgements");
}

QString MainWindow::importStartFolder() {
    // The file dialog opens where exported chats land: Downloads when there is one, else home.
    const QString home = QDir::homePath();
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Qt can name a Downloads folder that does not exist on the disk, so it is checked to be a
    // real folder before the dialog is opened there.
    if (!downloads.isEmpty() && downloads != home && QFileInfo(downloads).isDir())
        return downloads;
    return home;
}

// Chooses between the columns and the access screen from the library's status alone. It may be
// called at any time and as often as needed.
void MainWindow::updateScreen() {
    const AccessStatus status = model_.library().accessStatus();
    if (status == AccessStatus::granted) {
        screens_->setCurrentWidget(columns_);
    } else {
        // The access screen gets its status when that has changed or when the screen is about to
        // appear. A libraryChanged that brings the same status while it is already on display
        // leaves it untouched. The status is set before the switch, so an outdated page is never
        // the one that appears.
        if (access_->status() != status || screens_->currentWidget() != access_)
            access_->setStatus(status);
        screens_->setCurrentWidget(access_);
    }
}

// Derives the title and the state of the commands from the model each time and remembers nothing,
// so the order in which signals arrive does not matter. The visible texts, checks and enabled
// states of the named actions are all brought up to date in this one place.
void MainWindow::updateCommands() {
    const bool granted = model_.library().accessStatus() == AccessStatus::granted;
    const bool open = model_.selectedConversation().has_value();
    // Only the chosen conversation's own rows can be acted on or exported; while a switch loads
    // there are none.
    const bool exportable = open && model_.canExport();
    // Selecting all needs loaded rows that belong to the selected conversation. Without the first
    // condition, the rows still held from the previous conversation would enable the command
    // during a switch.
    const bool hasRows = model_.showsSelectedConversation() && !model_.messages().empty();
    setWindowTitle(granted ? qs(TimelinePresenter::windowTitle(model_))
                           : QStringLiteral("Vellumark"));

    // An unknown name is skipped silently, so the list below can be run whether or not an action
    // exists.
    auto enable = [this](const char* name, bool on) {
        if (QAction* found = action(name))
            found->setEnabled(on);
    };
    enable("toolbar.dateRange", open);
    enable("menu.dateRange", open);
    enable("toolbar.pickMessages", open);
    enable("toolbar.redactAction", open);
    // While the export sheet is open the toolbar's Export behind it has nothing to do; disabled,
    // it is not taken for the sheet's own Export by a screen reader that finds buttons by name.
    enable("toolbar.export", exportable && !model_.showExport());
    enable("menu.export", exportable);
    enable("menu.importWhatsApp", model_.canImportWhatsApp());
    enable("menu.pickMessages", open);
    enable("menu.selectAll", hasRows);
    enable("menu.clearPicks", !model_.picked().empty());
    enable("menu.redactText", model_.targetCount() > 0);
    enable("menu.redactAttachments", model_.targetCount() > 0);
    enable("menu.redactWord", open);
    enable("menu.removeRedaction", model_.targetsHaveRedaction());
    enable("menu.showRedactions", open);
    enable("menu.undo", model_.canUndo());
    enable("menu.redo", model_.canRedo());
    // Undo and redo name the step they would act on, so their texts are fetched again on each
    // update, also when the item is disabled.
    if (auto* undo = action("menu.undo"))
        undo->setText(qs(model_.undoMenuTitle()));
    if (auto* redo = action("menu.redo"))
        redo->setText(qs(model_.redoMenuTitle()));
    if (auto* found = action("menu.redactText"))
        found->setText(targetsTitle(model_, "Redact Text"));
    if (auto* found = action("menu.redactAttachments"))
        found->setText(targetsTitle(model_, "Redact Attachments"));
    if (auto* found = action("menu.removeRedaction"))
        found->setText(targetsTitle(model_, "Remove Redaction"));
    // setChecked does not emit `triggered`, and that is the signal the picking handlers listen to.
    // Showing the model's state here therefore cannot start or end picking by itself.
    for (const char* name : {"toolbar.pickMessages", "menu.pickMessages"})
        if (auto* found = action(name))
            found->setChecked(model_.isPicking());
    if (auto* found = action("toolbar.dateRange")) {
        // The button shows whether a range limits the conversation: checked, with its own icon.
        const bool on = model_.useDateRange();
        found->setIcon(symbolIcon(on ? "calendar.badge.clock" : "calendar"));
        // The action was built plain, so it is made checkable before its check is set. The
        // constructor's first update does this before the window can be shown. As with picking,
        // setChecked emits no `triggered`, so the panel does not open.
        found->setCheckable(true);
        found->setChecked(on);
        found->setToolTip(
            on ? localizedText("A date range limits the conversation; click to change it")
               : localizedText("Limit the conversation to a date range"));
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Fitting runs once in the life of the window: notShown, then awaitingFrame, then done. Hiding
    // the window and showing it again finds another state than notShown and leaves the place the
    // user gave it alone.
    if (fitting_ == Fitting::notShown) {
        // The window manager frames the window after it is shown and then moves it into the
        // frame; a window manager that draws no frame never says so, and after a few seconds
        // the window is the user's to place.
        fitting_ = Fitting::awaitingFrame;
        QTimer::singleShot(3000, this, [this] { fitting_ = Fitting::done; });
        fitToScreenOnceFramed();
    }
    if (!model_.didInitialRefresh()) {
        // Once per process, however often the window is shown.
        model_.setDidInitialRefresh(true);
        model_.refresh();
    }
    // presentSheets does nothing while the window is hidden. This call opens a sheet that the
    // model asked for before the window was up.
    presentSheets();
}

// The frame is announced by no event of its own here, so a move and a resize are both taken as a
// chance to look whether it has arrived. Once fitting is done, the call returns at its first
// check.
void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    fitToScreenOnceFramed();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    fitToScreenOnceFramed();
}

// Corrects the size and place that the constructor worked out with an assumed frame, now with the
// real one. It is tried on show, move and resize and acts the first time a frame is known.
void MainWindow::fitToScreenOnceFramed() {
    if (fitting_ != Fitting::awaitingFrame || !windowHandle())
        return;
    const QMargins frame = windowHandle()->frameMargins();
    const QScreen* screen = this->screen();
    // Margins of zero mean the window manager has not framed the window yet. The state stays
    // awaitingFrame, so the next move or resize tries again until the timer ends it.
    if (frame.isNull() || !screen)
        return;
    // Marked done before anything is changed: the resize and move below raise events that call
    // this function again, and those calls must stop at the first check.
    fitting_ = Fitting::done;
    // A window that is already maximized or full screen fills its screen by itself; resizing or
    // moving it would only disturb that.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QRect free = screen->availableGeometry();
    if (free.isEmpty())
        return;
    const auto placement =
        WindowPlacement::place(free, frame, openingSize, minimumSize(), frameGeometry().topLeft());
    if (placement.maximized) {
        setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    // Qt counts size() and resize() without the frame but pos() and move() with it. So the
    // placement's size is compared with size(), and its top left corner, which includes the frame,
    // with pos(). Values that already fit are left alone, to spare the window a needless jump.
    if (placement.size != size())
        resize(placement.size);
    if (placement.frameTopLeft != pos())
        move(placement.frameTopLeft);
}

// Refreshes each time the window becomes the active one while full disk access is missing, so the
// user need not choose Refresh after coming back from another program. In any other state,
// activating the window costs nothing.
void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() &&
        model_.library().accessStatus() == AccessStatus::needsFullDiskAccess)
        model_.refresh();
}

// Returns true when nothing would be lost and the window may close now. Otherwise it opens the
// question and returns false at once; the answer arrives later in the box's handler, which closes
// the window again if the user wants that. False therefore means "not yet" as well as "no".
bool MainWindow::confirmQuit() {
    const auto picked = static_cast<std::int64_t>(model_.picked().size());
    const bool unsaved = model_.redactionsUnsaved();
    if (picked == 0 && !unsaved)
        return true;
    // A second attempt to close while the question is open brings that question forward instead of
    // putting another one on top.
    if (quitQuestion_) {
        quitQuestion_->raise();
        quitQuestion_->activateWindow();
        return false;
    }
    // Saving again is offered only for redactions that are unsaved and that the model can still
    // try to save. This one value decides both the wording and whether the button exists, so the
    // text never mentions a button that is not there.
    const bool canSave = unsaved && model_.canRetrySavingRedactions();
    const std::string folder = model_.redactionStore().folder().string();
    std::string informative;
    // Without unsaved redactions there must be picks, since the case with neither has returned
    // above. The branches after this one all have unsaved redactions and differ by two things:
    // whether picks would be lost too, and whether saving again can be offered.
    if (!unsaved)
        informative = localized("Picked messages are not saved. If you quit, the excerpt is lost. "
                                "Redactions are saved and stay.");
    else if (picked > 0 && canSave)
        informative = localized(
            "Picked messages are not saved. If you quit, the excerpt is lost. The redactions on "
            "screen could not be saved either, so they are lost too. Make room on the disk or "
            "make %@ writable, then choose Save and Quit.",
            {folder});
    else if (picked > 0)
        informative = localized(
            "Picked messages are not saved. If you quit, the excerpt is lost. The redactions on "
            "screen could not be saved either, so they are lost too. Export now what needs them.");
    else if (canSave)
        informative = localized("The redactions on screen could not be saved, so they are lost if "
                                "you quit. Make room on the disk or make %@ writable, then choose "
                                "Save and Quit.",
                                {folder});
    else
        informative = localized("The redactions on screen could not be saved, so they are lost if "
                                "you quit. Export now what needs them.");
    // Set by the handler below when Save and Quit was chosen and the redactions were still unsaved
    // afterwards. The sentence is put in front so that the repeated question does not look as if
    // the click had been ignored.
    if (savingAgainFailed_ && canSave)
        informative = localized("Saving again did not work.") + " " + informative;

    // Named one by one, not as a structured binding: clang before 16 cannot capture those.
    const LossQuestionButtons asked = askBeforeLoss(
        this,
        {QStringLiteral("quit"),
         picked > 0 ? qs(localized("You have %@. Quit anyway?",
                                   {countPhrase(picked, "picked message", std::to_string(picked))}))
                    : localizedText("Your redactions are not saved. Quit anyway?"),
         qs(informative), canSave ? localizedText("Save and Quit") : QString(),
         localizedText("Quit")});
    QMessageBox* box = asked.box;
    QPushButton* save = asked.save;
    QPushButton* quit = asked.go;
    quitQuestion_ = box;
    QPointer<MainWindow> self(this);
    connect(box, &QMessageBox::buttonClicked, this, [self, save, quit](QAbstractButton* button) {
        if (!self)
            return;
        // The box goes by itself; a question asked again is a new one.
        self->quitQuestion_ = nullptr;
        if (button == quit) {
            self->quitConfirmed_ = true;
        } else if (button == save) {
            // Success is judged by asking the model whether anything is still unsaved. If not,
            // quitConfirmed_ becomes true and the queued close() goes through without a question,
            // even with picks, since the user was told about them. If so, quitConfirmed_ stays
            // false, savingAgainFailed_ becomes true, and the same close() leads back into
            // confirmQuit, which asks again with the extra sentence.
            self->model_.retrySavingRedactions();
            self->quitConfirmed_ = !self->model_.redactionsUnsaved();
            self->savingAgainFailed_ = !self->quitConfirmed_;
        } else {
            // Cancel ends the attempt: nothing is closed, and the next time the question is asked
            // it starts without the remark about a failed save.
            self->savingAgainFailed_ = false;
            return;
        }
        // Closed once the box is gone: quits, or asks again after a failed save.
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self)
                    self->close();
            },
            Qt::QueuedConnection);
    });
    box->open();
    return false;
}

// Runs whenever the model sets or clears its wish to leave the conversation, and once more after a
// failed save. It works like confirmQuit, but here the model holds the pending request and is told
// the outcome through leaveConversation or stayInConversation.
void MainWindow::presentLeaveQuestion() {
    // A cleared request is the end of this attempt to leave, so the memory of a failed save goes
    // with it and does not show up in a later question.
    if (!model_.confirmLeaveConversation()) {
        leaveSaveFailed_ = false;
        return;
    }
    if (leaveQuestion_) {
        leaveQuestion_->raise();
        leaveQuestion_->activateWindow();
        return;
    }
    const bool canSave = model_.canRetrySavingRedactions();
    std::string informative =
        canSave ? localized("The redactions on screen could not be saved, so they are lost if you "
                            "leave this conversation. Make room on the disk or make %@ writable, "
                            "then choose Save and Leave.",
                            {model_.redactionStore().folder().string()})
                : localized("The redactions on screen could not be saved, so they are lost if you "
                            "leave this conversation. Export now what needs them.");
    if (leaveSaveFailed_ && canSave)
        informative = localized("Saving again did not work.") + " " + informative;
    const LossQuestionButtons asked = askBeforeLoss(
        this, {QStringLiteral("leave"),
               localizedText("Your redactions are not saved. Leave this conversation anyway?"),
               qs(informative), canSave ? localizedText("Save and Leave") : QString(),
               localizedText("Leave")});
    QMessageBox* box = asked.box;
    QPushButton* save = asked.save;
    QPushButton* leave = asked.go;
    leaveQuestion_ = box;
    QPointer<MainWindow> self(this);
    // Every way the box closes answers it: a button, Escape, or the window manager's close.
    connect(box, &QMessageBox::finished, this, [self, box, save, leave] {
        if (!self)
            return;
        self->leaveQuestion_ = nullptr;
        // `finished` carries a result number, not the button, so the button is asked from the box.
        // The box still exists at this point, because its deletion on closing comes after the
        // signal.
        QAbstractButton* button = box->clickedButton();
        AppModel& model = self->model_;
        if (button == leave) {
            model.leaveConversation();
        } else if (button == save) {
            // If the save works, the conversation is left in the same step. If it fails, the model
            // is told neither to leave nor to stay, and the question is put again. That repeated
            // call passes the check at the top of this function, so it asks only if the model
            // still wants an answer.
            model.retrySavingRedactions();
            self->leaveSaveFailed_ = model.redactionsUnsaved();
            if (!self->leaveSaveFailed_) {
                model.leaveConversation();
                return;
            }
            // Asked again once this box is gone, saying that saving did not work.
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (self)
                        self->presentLeaveQuestion();
                },
                Qt::QueuedConnection);
        } else {
            model.stayInConversation();
        }
    });
    box->open();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the one main window quits, so it asks first while something would be lost.
    if (!quitConfirmed_ && !confirmQuit()) {
        event->ignore();
        return;
    }
    // The confirmation is good for one close. Were it kept, a window shown again after closing
    // could be closed next time without being asked about new picks or redactions.
    quitConfirmed_ = false;
    savingAgainFailed_ = false;
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // At this point the drag is judged only by carrying addresses at all. Whether they are files,
    // and whether the model wants them, is decided when they are dropped.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    std::vector<std::filesystem::path> urls;
    // Addresses that are not local files are left out: dropping a web link together with a chat
    // file passes on just the file. If nothing remains, the model gets an empty list, and its
    // answer decides whether the drop counts as accepted.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            urls.emplace_back(url.toLocalFile().toStdString());
    if (model_.importDroppedFiles(urls))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Opens a sheet as the current one and arranges for the next. Its deletion, not its closing, is
// what triggers another look at the model, so two sheets asked for together appear one after the
// other. The look is queued so that it runs after the deletion has finished.
void MainWindow::openSheet(QWidget* dialog) {
    sheet_ = dialog;
    orderTabsAsShown(dialog);
    auto* asDialog = qobject_cast<QDialog*>(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<MainWindow> self(this);
    connect(dialog, &QObject::destroyed, this, [self] {
        // The next sheet waits for the model's delay; a sheet still asked for opens now.
        if (self)
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (self)
                        self->presentSheets();
                },
                Qt::QueuedConnection);
    });
    // A dialog blocks only this window and returns at once from open(). A widget that is no dialog
    // has no open() and is simply shown.
    if (asDialog) {
        asDialog->setWindowModality(Qt::WindowModal);
        asDialog->open();
    } else {
        dialog->show();
    }
}

// Brings the unlock sheet in line with the model's unlock source. It is called when the source
// changes and by presentSheets when no sheet is open.
void MainWindow::presentUnlock() {
    const auto& source = model_.unlockSource();
    if (!source) {
        if (unlockSheet_)
            unlockSheet_->reject();
        return;
    }
    // The sheet for this very source is already open. Keeping it preserves what the user has typed
    // into it when the signal comes again for the same source.
    if (unlockSheet_ && unlockSheet_->state().source().id == source->id)
        return;
    if (unlockSheet_)
        unlockSheet_->reject();
    // Another kind of sheet is in front, so the unlock sheet waits. When that one is deleted,
    // openSheet's handler runs presentSheets, which finds the source still set and comes back
    // here.
    if (sheet_ && sheet_ != unlockSheet_)
        return;
    unlockSheet_ = new UnlockSheet(model_, *source, this);
    openSheet(unlockSheet_);
}

// Compares the sheet on screen with what the model asks for and takes one step: it closes a sheet
// that is no longer wanted, or opens the next one. Repeated calls do no harm, as an open sheet
// that is still wanted is left alone.
void MainWindow::presentSheets() {
    if (!isVisible())
        return;
    auto closeIf = [this](bool stillWanted) {
        if (!stillWanted && sheet_)
            sheet_->close();
    };
    if (sheet_) {
        // The sheet is recognised by its object name, so these strings must match the names the
        // sheets set on themselves. A sheet with any other name, such as the unlock sheet, is not
        // closed from here. In every case the function ends here and nothing new is opened on top.
        const QString name = sheet_->objectName();
        if (name == QLatin1String("export.sheet"))
            closeIf(model_.showExport());
        else if (name == QLatin1String("redactionList.sheet"))
            closeIf(model_.showRedactionList());
        else if (name == QLatin1String("redactWord.sheet"))
            closeIf(model_.showRedactWord());
        else if (name == QLatin1String("whatsapp.sheet"))
            closeIf(model_.whatsAppSheetShown());
        return;
    }
    // Unlocking comes before the other sheets, so a backup waiting for its password is dealt with
    // first.
    if (model_.unlockSource()) {
        presentUnlock();
        return;
    }
    // The order of the branches is the order of precedence. If export and the redaction list are
    // both asked for in an open conversation, export opens first; when it finishes its flag is
    // cleared, and its deletion runs this function again, which then opens the list. Without a
    // selected conversation the export and word branches are passed over, so the list is not held
    // up by them.
    QDialog* next = nullptr;
    if (model_.showBackupGuide()) {
        next = new BackupGuideView(this);
        // The flag has to be cleared when the sheet finishes, however that happens. If it stayed
        // set, the look at the model after the deletion would open the same sheet again.
        connect(next, &QDialog::finished, this, [this] { model_.setShowBackupGuide(false); });
    } else if (model_.showWhatsAppHelp()) {
        next = makeWhatsAppHelp(this);
        connect(next, &QDialog::finished, this, [this] { model_.setShowWhatsAppHelp(false); });
    } else if (model_.whatsAppSheetShown()) {
        next = makeWhatsAppSheet(model_, this);
    } else if (model_.showExport() && model_.selectedConversation()) {
        next = makeExportSheet(model_, this);
        connect(next, &QDialog::finished, this, [this] { model_.setShowExport(false); });
    } else if (model_.showRedactionList()) {
        next = makeRedactionListSheet(model_, this);
        connect(next, &QDialog::finished, this, [this] { model_.setShowRedactionList(false); });
    } else if (model_.showRedactWord() && model_.selectedConversation()) {
        next = makeRedactWordSheet(model_, this);
        connect(next, &QDialog::finished, this, [this] { model_.setShowRedactWord(false); });
    }
    if (next)
        openSheet(next);
}

void MainWindow::presentPicksAlert() {
    // The signal also comes when the flag is cleared, and it may come again while the alert is
    // open. In neither case may a new alert appear.
    if (!model_.confirmLeavePicking() || picksAlert_)
        return;
    auto* box = new QMessageBox(this);
    picksAlert_ = box;
    box->setObjectName(QStringLiteral("picks.alert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(localizedText("Keep your picked messages?"));
    box->setInformativeText(qs(TimelinePresenter::keepPicksMessage(
        static_cast<std::int64_t>(model_.picked().size()), model_.context())));
    QPushButton* keep = box->addButton(localizedText("Keep Picks"), QMessageBox::AcceptRole);
    QPushButton* discard =
        box->addButton(localizedText("Discard Picks"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(localizedText("Cancel"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("picks.keep"));
    discard->setObjectName(QStringLiteral("picks.discard"));
    cancel->setObjectName(QStringLiteral("picks.cancel"));
    box->setEscapeButton(cancel);
    QPointer<MainWindow> self(this);
    connect(box, &QMessageBox::buttonClicked, this, [self, keep, discard](QAbstractButton* button) {
        if (!self)
            return;
        AppModel& model = self->model_;
        // Cleared first, whichever button was pressed, so the model no longer waits for an answer
        // when the changes below send out their signals.
        model.setConfirmLeavePicking(false);
        // Keep leaves picking mode and does not touch the picks. Discard empties them and
        // recomputes the excerpt and the targets, which are derived from them, before the mode
        // ends. Cancel matches neither branch, so picking goes on with the picks as they were.
        if (button == keep) {
            model.setIsPicking(false);
        } else if (button == discard) {
            model.setPicked({});
            model.recomputeExcerpt();
            model.recomputeTargets();
            model.setIsPicking(false);
        }
    });
    // Covers an alert that is dismissed without a click on a button. After Cancel it runs in
    // addition to the handler above and sets the same value once more, which changes nothing.
    connect(box, &QDialog::rejected, this, [self] {
        if (self)
            self->model_.setConfirmLeavePicking(false);
    });
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void MainWindow::presentWhatsAppAlert() {
    const auto& alert = model_.whatsAppAlert();
    // whatsAppChanged also reports changes that have nothing to do with an alert, so this is often
    // called with none to show or with one already open.
    if (!alert || whatsAppAlert_)
        return;
    auto* box = new QMessageBox(this);
    whatsAppAlert_ = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(qs(model_.whatsAppAlertTitle()));
    box->setInformativeText(qs(*alert));
    // As the one button of the box, it also answers Escape.
    box->addButton(localizedText("OK"), QMessageBox::RejectRole);
    QPointer<MainWindow> self(this);
    // `finished` comes for the button, Escape and closing the window alike. The model must hear of
    // each, because an alert that was not dismissed there would be shown again at the next
    // whatsAppChanged.
    connect(box, &QDialog::finished, this, [self] {
        if (self)
            self->model_.dismissWhatsAppAlert();
    });
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace vellumark
