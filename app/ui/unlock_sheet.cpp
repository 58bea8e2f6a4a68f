// The backup password sheet.
#include "app/ui/unlock_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/model/source_descriptions.h"
#include "app/model/text_helpers.h"
#include "app/ui/password_field.h"
#include "app/ui/ui_support.h"

namespace vellumark {

// Runs the password entry for one encrypted source, split into a state object that holds the
// password, the error and the progress, and a dialog that draws them. The password field edits the
// state's own buffer, and each edit, submit or result comes back through `onChange` to render(),
// which redraws from the state. A submit hands the password to the library and waits for its
// callback, which either closes the sheet or shows an error for another try. Every way out ends in
// disappear(), which wipes the password and tells the model that the sheet is gone.
UnlockSheetState::UnlockSheetState(AppModel& model, SourceEntry source)
    : model_(model), source_(std::move(source)) {}

UnlockSheetState::~UnlockSheetState() {
    wipePassword();
}

void UnlockSheetState::wipePassword() {
    password_.clear();
}

void UnlockSheetState::passwordEdited() {
    if (onChange)
        onChange();
}

// The first show fixes the presentation and later show events leave it, so cancel() and
// disappear() dismiss the one this sheet opened with, even if the model has moved on since.
void UnlockSheetState::appear() {
    if (!presentation_)
        presentation_ = model_.unlockPresentation();
}

void UnlockSheetState::submit() {
    // Return in the field gets here without the Unlock button, so the button's disabled state does
    // not cover an empty password or a second submit during a running one.
    if (password_.empty() || working_)
        return;
    working_ = true;
    error_.reset();
    if (onChange)
        onChange();
    // The callback holds a bare `this`; `alive_` goes away with the state, so the weak pointer
    // must be checked before any member is touched.
    std::weak_ptr<int> alive = alive_;
    model_.library().unlock(
        source_.id, password_.bytes(), [this, alive](LibraryResult<void> result) {
            // The sheet may be gone: the library's unlock is never stopped by a close.
            if (alive.expired())
                return;
            working_ = false;
            if (result) {
                wipePassword();
                if (onChange)
                    onChange();
                if (close)
                    close();
                return;
            }
            // A wrong password is wiped so the user starts afresh. After other failures it stays
            // in the field for another try, and a cancelled unlock shows no error at all.
            if (result.error().kind == LibraryError::Kind::wrongPassword) {
                error_ = localized("That password did not open the backup. Check it and try again. "
                                   "It is the backup password, not your Apple ID password.");
                wipePassword();
            } else if (result.error().kind != LibraryError::Kind::cancelled) {
                error_ = description(result.error());
            }
            // submit() cleared `error_`, so a value here belongs to this attempt.
            if (error_)
                announce(qs(*error_));
            if (onChange)
                onChange();
        });
}

void UnlockSheetState::cancel() {
    model_.dismissUnlockSheet(presentation_.value_or(model_.unlockPresentation()));
    if (close)
        close();
}

// Reached from both done() and the destructor; `gone_` lets only the first call through.
void UnlockSheetState::disappear() {
    if (gone_)
        return;
    gone_ = true;
    wipePassword();
    model_.dismissUnlockSheet(presentation_.value_or(model_.unlockPresentation()));
}

// The state gets a copy of `source`, since the title and subtitle below still read it.
UnlockSheet::UnlockSheet(AppModel& model, SourceEntry source, QWidget* parent)
    : QDialog(parent), state_(std::make_unique<UnlockSheetState>(model, source)) {
    setObjectName(QStringLiteral("unlock.sheet"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(localizedText("Unlock"));
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    auto* title = new QLabel(qs(localized("Unlock %@", {source.title})), this);
    // Keeps a title that contains markup from being rendered as rich text.
    title->setTextFormat(Qt::PlainText);
    makeHeading(title);
    column->addWidget(title);
    auto* subtitle = new QLabel(qs(sourceRowSubtitle(source, model.library().sources())), this);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setWordWrap(true);
    column->addWidget(subtitle);
    auto* explanation =
        new QLabel(localizedText("This backup is encrypted. Enter the password that was chosen "
                                 "when backup encryption was turned on in Finder or iTunes."),
                   this);
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    auto* notApple =
        new QLabel(localizedText("This is not your Apple ID password or your iPhone passcode. "
                                 "Vellumark uses it only to read the backup on this computer and "
                                 "does not store it."),
                   this);
    notApple->setWordWrap(true);
    notApple->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(notApple);

    password_ = new PasswordField(state_->password(), this);
    password_->setPlaceholderText(localizedText("Backup password"));
    password_->setAccessibleName(localizedText("Backup password"));
    password_->setObjectName(QStringLiteral("unlock.password"));
    column->addWidget(password_);

    error_ = new WarningLabel(this);
    error_->setVisible(false);
    column->addWidget(error_);

    // A link that Tab reaches and Return or Space opens, like every other control of the sheet.
    auto* forgot = new QPushButton(localizedText("Forgot the password?"), this);
    forgot->setObjectName(QStringLiteral("unlock.forgot"));
    forgot->setFlat(true);
    forgot->setCursor(Qt::PointingHandCursor);
    forgot->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; "
                                         "padding: 0; text-align: left; }"
                                         "QPushButton:focus { text-decoration: underline; }"));
    forgot->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    column->addWidget(forgot);

    auto* row = new QHBoxLayout();
    spinner_ = new QProgressBar(this);
    // An empty range makes Qt show a busy indicator, as the unlock reports no progress.
    spinner_->setRange(0, 0);
    spinner_->setFixedSize(40, 10);
    spinner_->setTextVisible(false);
    working_ = new QLabel(localizedText("Unlocking. This can take a minute."), this);
    working_->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(spinner_);
    row->addWidget(working_);
    row->addStretch(1);
    auto* cancel = new QPushButton(localizedText("Cancel"), this);
    cancel->setObjectName(QStringLiteral("unlock.cancel"));
    // A dialog's buttons are auto-default unless told otherwise; without this, Cancel would take
    // over as the default button when focused.
    cancel->setAutoDefault(false);
    unlock_ = new QPushButton(localizedText("Unlock"), this);
    unlock_->setObjectName(QStringLiteral("unlock.unlock"));
    unlock_->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(unlock_);
    column->addLayout(row);

    state_->onChange = [this] {
        render();
    };
    // Success and Cancel both end in accept(), so the dialog's result code does not tell them
    // apart.
    state_->close = [this] {
        accept();
    };
    connect(password_, &PasswordField::edited, this, [this] { state_->passwordEdited(); });
    connect(password_, &PasswordField::returnPressed, this, [this] { state_->submit(); });
    connect(forgot, &QPushButton::clicked, this,
            [] { openAddress(HelpAddresses::forgotPassword()); });
    connect(unlock_, &QPushButton::clicked, this, [this] { state_->submit(); });
    connect(cancel, &QPushButton::clicked, this, [this] { state_->cancel(); });
    render();
}

UnlockSheet::~UnlockSheet() {
    // Covers a sheet destroyed without being closed. `state_` is destroyed before QWidget deletes
    // the remaining children, hence the explicit order here.
    state_->disappear();
    // The field edits the state's buffer: it goes first, not later with the other children.
    delete password_;
}

void UnlockSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    state_->appear();
}

// accept(), reject() and Escape all pass through here, so the password is wiped before QDialog
// reports the dialog as finished.
void UnlockSheet::done(int result) {
    state_->disappear();
    QDialog::done(result);
}

void UnlockSheet::render() {
    // The state may have wiped the buffer without the field's knowledge, so the field is told to
    // catch up.
    password_->textChangedElsewhere();
    error_->setVisible(state_->error().has_value());
    if (state_->error())
        error_->setText(qs(*state_->error()));
    spinner_->setVisible(state_->working());
    working_->setVisible(state_->working());
    unlock_->setEnabled(state_->canSubmit());
}

} // namespace vellumark
