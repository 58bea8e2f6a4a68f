// The access screen and the backup guide. Here a refused folder (EACCES or EPERM) is what
// missing access means, so the screen names the folder and how to make it readable.
#include "app/ui/access_view.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QThreadPool>
#include <QVBoxLayout>
#include <cerrno>

#include <unistd.h>

#include "core/whatsapp/import_texts.h"

#include "app/model/app_model.h"
#include "app/model/text_helpers.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace AccessPresenter {

// The presenter functions turn folders, status and errors into text without touching a widget, and
// the view puts that text on screen. AccessView builds its whole page once; afterwards the status
// and the model's signals only switch parts of it on and off through refresh. When access is
// missing, setStatus also starts a folder check on a pool thread, and its answer comes back
// through the event loop to replace the general explanation. BackupGuideView is a separate dialog
// whose content does not change after construction.
std::vector<std::filesystem::path> messageFolders(const std::filesystem::path& home) {
    return {home / "Library/Messages", home / "Library/Application Support/MobileSync/Backup"};
}

// The check is passed in, so this function does not touch the disk itself. Refused folders keep
// the order they were given in, which is also the order the explanation names them.
std::vector<std::filesystem::path>
refusedFolders(const std::vector<std::filesystem::path>& folders,
               const std::function<bool(const std::filesystem::path&)>& readableOrAbsent) {
    std::vector<std::filesystem::path> out;
    for (const auto& folder : folders)
        if (!readableOrAbsent(folder))
            out.push_back(folder);
    return out;
}

// A cancelled load is no error to report. A refusal is left out while the access form is showing,
// because that form already explains it; with any other status the same refusal does get a line.
std::optional<std::string> errorLine(AccessStatus status,
                                     const std::optional<LibraryError>& error) {
    if (!error || error->kind == LibraryError::Kind::cancelled)
        return std::nullopt;
    if (error->kind == LibraryError::Kind::noAccess && status == AccessStatus::needsFullDiskAccess)
        return std::nullopt;
    return description(*error);
}

// An empty list gives the general wording, used before the folder check has answered and when it
// finds nothing refused. Otherwise the paths are joined into one value, such as "/a, /b", because
// the sentence has a single placeholder.
std::string accessExplanation(const std::vector<std::filesystem::path>& refused) {
    if (refused.empty())
        return localized("A folder that holds your messages or backups could not be read. Make "
                         "it readable for your user, then click Check Again.");
    std::string list;
    for (const auto& folder : refused) {
        if (!list.empty())
            list += ", ";
        list += folder.string();
    }
    return localized(
        "Vellumark could not read %@. Make the folder readable for your user (for "
        "example: chmod u+rx on the folder and the folders above it), then click Check "
        "Again.",
        {list});
}

} // namespace AccessPresenter

namespace {

// The size is relative to the label's own font, so headings follow the user's font setting: 10
// points at scale 1.6 become 16.
QLabel* heading(const QString& text, double scale, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(true);
    label->setFont(font);
    label->setWordWrap(true);
    markHeading(label);
    return label;
}

QLabel* wrapped(const QString& text, QWidget* parent, bool secondary = false) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Without this, Qt guesses the format from the content. Text such as "<folder>" in the backup
    // guide, or a path in an error, could then be taken for markup and vanish.
    label->setTextFormat(Qt::PlainText);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QProgressBar* spinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // Equal minimum and maximum of 0 make Qt draw a busy indicator instead of a percentage.
    bar->setRange(0, 0);
    bar->setFixedSize(40, 10);
    bar->setTextVisible(false);
    return bar;
}

bool readableOrAbsent(const std::filesystem::path& folder) {
    // A folder needs read permission to be listed and execute permission to be entered, so both
    // are asked for at once.
    if (::access(folder.c_str(), R_OK | X_OK) == 0)
        return true;
    // Only a permission refusal counts as refused. A missing folder gives ENOENT and returns true,
    // so a user without any backups is not told to change permissions. A closed parent folder
    // gives EACCES and is reported, which is why the steps on screen also mention the folders
    // above.
    return errno != EACCES && errno != EPERM;
}

} // namespace

AccessView::AccessView(AppModel& model, WindowActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("access.scroll"));
    // The page takes the width of the scroll area, so the wrapped labels break to fit the window
    // and only the height scrolls when the text is long.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    scroll_ = scroll;
    auto* page = new QWidget(scroll);
    scroll->setWidget(page);
    auto* centre = new QHBoxLayout(page);
    auto* columnWidget = new QWidget(page);
    // The column takes four of six parts of the width until it reaches 620 pixels. A page 900 wide
    // gives it about 600; at 1200 the share would be 800, so the cap holds and the rest becomes
    // margin.
    columnWidget->setMaximumWidth(620);
    centre->addStretch(1);
    centre->addWidget(columnWidget, 4);
    centre->addStretch(1);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(36, 36, 36, 36);
    column->setSpacing(22);

    // This form and nothingForm_ are both built here and stay in the column; refresh makes sure
    // that just one of them is visible.
    accessForm_ = new QWidget(columnWidget);
    {
        auto* form = new QVBoxLayout(accessForm_);
        form->setContentsMargins(0, 0, 0, 0);
        form->setSpacing(14);
        form->addWidget(
            heading(localizedText("Allow Vellumark to read your messages"), 1.6, accessForm_));
        // The label starts with the general wording, as no folder has been checked yet. The
        // pointer is kept because probeFolders later replaces the text with the refused paths.
        explanation_ = wrapped(qs(AccessPresenter::accessExplanation({})), accessForm_);
        explanation_->setObjectName(QStringLiteral("access.explanation"));
        form->addWidget(explanation_);
        form->addWidget(wrapped(
            localizedText(
                "Vellumark only reads. It never changes or deletes your messages or backups."),
            accessForm_, true));
        form->addWidget(wrapped(
            localizedText("Nothing leaves your computer. There is no account and no upload."),
            accessForm_, true));
        auto* steps = new QGroupBox(accessForm_);
        auto* stepList = new QVBoxLayout(steps);
        stepList->setSpacing(8);
        // The first step speaks of the folder "named above", meaning the explanation label, so the
        // steps must stay below it. The order of this array is the order on screen.
        const char* texts[] = {
            "Open a terminal, or the file manager's Properties window of the folder named above.",
            ("Give your user permission to read and open the folder (chmod u+rx), and to read "
             "the files in it."),
            "Do the same for every folder above it that your user cannot open.",
            "Come back here and click Check Again.",
        };
        int number = 1;
        for (const char* text : texts) {
            auto* row = new QWidget(steps);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(6, 0, 6, 0);
            line->setSpacing(8);
            // The number is formatted for the locale and then put in the "%@." template, so both
            // the digits and the punctuation can be translated.
            auto* digit = new QLabel(localizedText("%@.", {formattedCount(number++)}), row);
            QFont bold = digit->font();
            bold.setBold(true);
            bold.setStyleHint(QFont::Monospace);
            digit->setFont(bold);
            line->addWidget(digit, 0, Qt::AlignTop);
            line->addWidget(wrapped(localizedText(text), row), 1);
            // Number and text are two labels; the row's accessible name joins them, so a screen
            // reader can announce the step as one item.
            row->setAccessibleName(digit->text() + QLatin1Char(' ') + localizedText(text));
            stepList->addWidget(row);
        }
        form->addWidget(steps);
        auto* buttons = new QHBoxLayout();
        auto* again = new QPushButton(localizedText("Check Again"), accessForm_);
        again->setObjectName(QStringLiteral("access.checkAgain"));
        makeDefaultIn(again, this);
        connect(again, &QPushButton::clicked, this, [this] { actions_.refresh(); });
        buttons->addWidget(again);
        // Each form has its own indicator. Both go into spinners_, so refresh can switch them
        // together without knowing which form is showing.
        spinners_.push_back(spinner(accessForm_));
        buttons->addWidget(spinners_.back());
        buttons->addStretch(1);
        form->addLayout(buttons);
    }
    column->addWidget(accessForm_);

    nothingForm_ = new QWidget(columnWidget);
    {
        auto* form = new QVBoxLayout(nothingForm_);
        form->setContentsMargins(0, 0, 0, 0);
        form->setSpacing(14);
        form->addWidget(heading(localizedText("No messages found yet"), 1.6, nothingForm_));
        form->addWidget(wrapped(
            localizedText("Vellumark did not find a Messages history or an iPhone backup in "
                          "your home folder. Make a backup of your iPhone, add a folder that "
                          "contains a backup, or import a WhatsApp chat you exported."),
            nothingForm_));
        auto* buttons = new QHBoxLayout();
        auto* again = new QPushButton(localizedText("Check Again"), nothingForm_);
        again->setObjectName(QStringLiteral("nothingFound.checkAgain"));
        connect(again, &QPushButton::clicked, this, [this] { actions_.refresh(); });
        buttons->addWidget(again);
        spinners_.push_back(spinner(nothingForm_));
        buttons->addWidget(spinners_.back());
        buttons->addStretch(1);
        form->addLayout(buttons);
    }
    column->addWidget(nothingForm_);

    // From here on the content belongs to neither form, so the iPhone block and its error line
    // stay visible under both.
    auto* divider = new QFrame(columnWidget);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* iphone = new QWidget(columnWidget);
    {
        auto* block = new QVBoxLayout(iphone);
        block->setContentsMargins(0, 0, 0, 0);
        block->setSpacing(10);
        block->addWidget(heading(localizedText("Messages only on your iPhone?"), 1.2, iphone));
        block->addWidget(
            wrapped(localizedText("Vellumark reads a backup of your iPhone. It takes a few minutes "
                                  "and does not change your phone."),
                    iphone));
        auto* buttons = new QHBoxLayout();
        auto* guide = new QPushButton(localizedText("How to Make an iPhone Backup"), iphone);
        auto* add = new QPushButton(localizedText("Add Backup Folder\u2026"), iphone);
        importButton_ = new QPushButton(qs(WhatsApp::WhatsAppStrings::importMenuTitle()), iphone);
        importButton_->setObjectName(QStringLiteral("sidebar.importWhatsApp"));
        for (auto* button : {guide, add, importButton_}) {
            // Inside a dialog, push buttons are auto-default from the start; turning that off
            // keeps Enter from pressing one of these three.
            button->setAutoDefault(false);
            buttons->addWidget(button);
        }
        buttons->addStretch(1);
        block->addLayout(buttons);
        // Empty for now: refresh fills this label from the model's last error and hides it when
        // there is none.
        error_ = wrapped(QString(), iphone);
        error_->setStyleSheet(QStringLiteral("color: #c62828;"));
        block->addWidget(error_);
        // The guide is opened through the model's state, while the other two buttons call the
        // actions handed in by the window.
        connect(guide, &QPushButton::clicked, this, [this] { model_.setShowBackupGuide(true); });
        connect(add, &QPushButton::clicked, this, [this] { actions_.addBackupFolder(); });
        connect(importButton_, &QPushButton::clicked, this,
                [this] { actions_.importWhatsAppChat(); });
    }
    column->addWidget(iphone);
    column->addStretch(1);

    // A QShortcut works for the whole window by default, so Ctrl+R does the same as Check Again
    // wherever the focus is in it.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    connect(shortcut, &QShortcut::activated, this, [this] { actions_.refresh(); });
    // Loading state, last error and import permission are kept in the model and read anew on each
    // signal. With this view as context, the connections end when it is destroyed.
    connect(&model_, &AppModel::libraryChanged, this, [this] { refresh(); });
    connect(&model_, &AppModel::whatsAppChanged, this, [this] { refresh(); });
    // This must come last: refresh uses both forms, the indicators, the import button and the
    // error label, and the pointers to them are set above.
    refresh();
}

// The form is shown first, with the explanation it already has, and the folder names follow when
// the check is done. Setting the same status again repeats the check, so permissions changed in
// the meantime are noticed.
void AccessView::setStatus(AccessStatus status) {
    status_ = status;
    refresh();
    if (status == AccessStatus::needsFullDiskAccess)
        probeFolders();
}

// Reads status_ and the model and writes only to widgets, so it can run as often as signals
// arrive. It does not start the folder check, which keeps disk access out of ordinary library
// changes.
void AccessView::refresh() {
    // The two conditions are exact opposites: every status other than needsFullDiskAccess shows
    // the "No messages found yet" form.
    accessForm_->setVisible(status_ == AccessStatus::needsFullDiskAccess);
    nothingForm_->setVisible(status_ != AccessStatus::needsFullDiskAccess);
    // The scrolling page takes the focus, so it is named after what it shows.
    scroll_->setAccessibleName(status_ == AccessStatus::needsFullDiskAccess
                                   ? localizedText("Allow Vellumark to read your messages")
                                   : localizedText("No messages found yet"));
    for (auto* bar : spinners_)
        bar->setVisible(model_.library().isLoading());
    importButton_->setEnabled(model_.canImportWhatsApp());
    const auto line = AccessPresenter::errorLine(status_, model_.library().lastError());
    // A label without text would still take up spacing in the layout, so it is hidden as well as
    // emptied.
    error_->setVisible(line.has_value());
    error_->setText(line ? qs(*line) : QString());
}

void AccessView::probeFolders() {
    // Probed off the window's thread: a folder on a slow or stale mount must not hold the window.
    QPointer<AccessView> self(this);
    // HOME is read on the calling thread and the path is copied into the task, so the worker uses
    // nothing that belongs to the view.
    const std::filesystem::path home = qgetenv("HOME").toStdString();
    QThreadPool::globalInstance()->start([self, home] {
        auto refused = AccessPresenter::refusedFolders(AccessPresenter::messageFolders(home),
                                                       readableOrAbsent);
        // Widgets may be touched only on the window's thread, so the result is queued to the
        // application object, which outlives this view. The worker passes the guarded pointer on
        // without using it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, refused = std::move(refused)] {
                // The view may have been destroyed while the folders were checked; the pointer is
                // then null and the result is dropped. Testing it here, on the thread that
                // destroys widgets, means it cannot change between the test and the use.
                if (self)
                    self->explanation_->setText(qs(AccessPresenter::accessExplanation(refused)));
            },
            Qt::QueuedConnection);
    });
}

BackupGuideView::BackupGuideView(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("backupGuide"));
    // Window modality blocks the parent window but leaves other windows of the program usable.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(localizedText("Make an iPhone Backup"));
    setFixedWidth(500);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(heading(localizedText("Make an iPhone Backup"), 1.3, this));
    column->addWidget(wrapped(
        localizedText(
            "Vellumark reads your full message history from a backup stored on this computer."),
        this, true));
    // The numbers are written out beside their texts, so inserting or moving a step means
    // renumbering the ones after it by hand.
    const std::pair<const char*, const char*> steps[] = {
        {"1", "Connect your iPhone to a computer with a cable. Unlock the iPhone and tap Trust if "
              "it asks."},
        {"2", "Make a full local backup of the iPhone (on a Mac: Finder, then your iPhone under "
              "Locations; "
              "on Linux: idevicebackup2 backup --full <folder>)."},
        {"3",
         "Optional: turn on backup encryption to include call history and keep the backup private. "
         "Write the password down. Vellumark asks for it later. It is not your Apple ID password."},
        {"4", "Copy the backup folder to this computer if it was made elsewhere."},
        {"5", "Come back to Vellumark and choose Refresh (Ctrl+R), or Add Backup Folder\u2026 for "
              "a backup "
              "kept outside ~/Library/Application Support/MobileSync/Backup."},
    };
    for (const auto& [number, text] : steps) {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        auto* digit = new QLabel(localizedText("%@.", {number}), this);
        QFont bold = digit->font();
        bold.setBold(true);
        digit->setFont(bold);
        // A fixed width for the number makes the texts of all five steps start at the same left
        // edge.
        digit->setFixedWidth(20);
        row->addWidget(digit, 0, Qt::AlignTop);
        // The step text itself is the lookup key, so rewording one in the array also needs a new
        // key in the string table.
        row->addWidget(wrapped(qs(localized(text)), this), 1);
        column->addLayout(row);
    }
    column->addWidget(wrapped(
        localizedText("Backups on an external drive? Use Add Backup Folder\u2026 in the sidebar."),
        this, true));
    addDoneRow(column, this);
}

} // namespace vellumark
