// The smaller sheets and windows: redact a word, the redaction list, the WhatsApp reading and
// import sheets with their help, the settings and the acknowledgements.
#include "app/ui/sheets.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QMessageBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QFontDatabase>
#include <QVBoxLayout>

#include <memory>

#include <unicode/smpdtfmt.h>

#include "app/model/app_model.h"
#include "app/model/redaction_logic.h"
#include "app/model/text_helpers.h"
#include "app/model/time_zones.h"
#include "app/ui/redaction_list_presenter.h"
#include "app/ui/saved_redactions.h"
#include "app/ui/updater.h"
#include "app/ui/whatsapp_sheet_presenter.h"
#include "core/whatsapp/import_texts.h"
#include "app/ui/time_zone_picker.h"
#include "core/base/unicode_properties.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace {

// Builds the large bold title of a sheet by scaling the label's own font, so a 10 point default
// becomes 13 points and a larger system font grows along with it. The caller places the label in a
// layout; the parent owns it.
QLabel* sheetTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    label->setFont(font);
    // Plain text is forced because a title can hold outside text: the redaction list puts the
    // conversation title here. A label left on automatic detection would render markup-like
    // characters in it instead of showing them.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAccessibleDescription(QStringLiteral("heading"));
    return label;
}

QLabel* secondary(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    // The muted colour is taken from a palette role, not set as a fixed colour, so it follows the
    // palette when that changes.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// ---- redact a word

class RedactWordSheet : public QDialog {
public:
    // Builds the widgets first, then connects them, then calls render() once. That order matters:
    // render() uses the buttons and labels without checking the pointers, so no signal may reach
    // it before they all exist.
    RedactWordSheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
        setObjectName(QStringLiteral("redactWord.sheet"));
        setWindowTitle(tr("Redact a Word"));
        setFixedWidth(480);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(12);
        column->addWidget(sheetTitle(tr("Redact a Word"), this));
        field_ = new QLineEdit(this);
        field_->setPlaceholderText(tr("Word or phrase, for example an address or account number"));
        field_->setAccessibleName(tr("Word or phrase to redact"));
        field_->setObjectName(QStringLiteral("redactWord.field"));
        column->addWidget(field_);
        auto* where = new QHBoxLayout();
        where->addWidget(new QLabel(tr("Where"), this));
        // The two radio buttons share this dialog as parent, which makes Qt treat them as
        // exclusive without a button group. Checking one unchecks the other, so listening to
        // everywhere_ alone is enough to notice either choice.
        everywhere_ = new QRadioButton(tr("Everywhere in this conversation"), this);
        only_ = new QRadioButton(this);
        everywhere_->setChecked(true);
        where->addWidget(everywhere_);
        where->addWidget(only_);
        where->addStretch(1);
        column->addLayout(where);
        explanation_ = secondary(QString(), this);
        column->addWidget(explanation_);
        result_ = new QLabel(this);
        result_->setWordWrap(true);
        result_->setObjectName(QStringLiteral("redactWord.result"));
        column->addWidget(result_);
        auto* buttons = new QHBoxLayout();
        auto* show = new QPushButton(tr("Show Redactions\u2026"), this);
        // Push buttons in a dialog are auto-default unless told otherwise and would take over
        // Return while focused. Turning that off here and on Close keeps Redact as the button
        // Return stands for.
        show->setAutoDefault(false);
        auto* close = new QPushButton(tr("Close"), this);
        close->setObjectName(QStringLiteral("redactWord.close"));
        close->setAutoDefault(false);
        redact_ = new QPushButton(tr("Redact"), this);
        redact_->setObjectName(QStringLiteral("redactWord.redact"));
        redact_->setDefault(true);
        buttons->addWidget(show);
        buttons->addStretch(1);
        buttons->addWidget(close);
        buttons->addWidget(redact_);
        column->addLayout(buttons);

        connect(field_, &QLineEdit::textChanged, this, [this] { render(); });
        // Return in the field can also click the default button. That does not redact twice: the
        // first run clears the field, so a second call to redact() finds an empty word and
        // returns.
        connect(field_, &QLineEdit::returnPressed, this, [this] { redact(); });
        connect(redact_, &QPushButton::clicked, this, [this] { redact(); });
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        // Closes this sheet first and then hands the model the follow-up step. The inner callback
        // captures nothing and gets the model as its argument, so it does not depend on this
        // dialog still existing when it runs.
        connect(show, &QPushButton::clicked, this, [this] {
            reject();
            model_.performAfterSheetDismissal([](AppModel& model) { model.setShowRedactionList(true); });
        });
        connect(everywhere_, &QRadioButton::toggled, this, [this] { render(); });
        connect(&model_, &AppModel::targetsChanged, this, [this] { render(); });
        connect(&model_, &AppModel::termCountingChanged, this, [this] { completePending(); });
        render();
    }

private:
    // Applies the word in the chosen scope, then reports the outcome in result_ and through
    // announce(). The scope is read once into onlySelected at the start, so the action and the
    // sentence about it rest on the same choice.
    void redact() {
        // The word is trimmed again here because Return in the field calls this method without
        // asking whether the button is enabled. If nothing is left after trimming, the method ends
        // without a message and leaves the field as it is.
        const std::string word(unicode::trimScalars(ss(field_->text()), [](char32_t c) { return unicode::isWhiteSpace(c); }));
        if (word.empty())
            return;
        const bool onlySelected = only_->isChecked();
        const auto targets = onlySelected ? model_.targetMessages() : std::vector<Message>{};
        RedactionLogic::Hits hits;
        if (onlySelected && !targets.empty())
            hits = model_.redactWordInMessages(word, targets);
        else
            hits = model_.redactWordEverywhere(word);
        // The cases are tested in order. A redaction in the selected messages has its hits at
        // hand, so it can say at once that nothing was found. For a rule on the whole conversation
        // the hits count only when the model is not counting; otherwise the sentence is
        // provisional and completePending() replaces it.
        std::string sentence;
        if (onlySelected && hits.total() == 0)
            sentence = localized("\"%@\" was not found in the selected messages, their earlier versions or reactions.", {word});
        else if (onlySelected)
            sentence = localized("Redacted %@.", {RedactionLogic::hitsSummary(hits)});
        else if (model_.termCounting()) {
            // Remembers which word still waits for its number. A second word saved while counting
            // goes on replaces the first one here, so the final sentence is about the latest word.
            pending_ = word;
            sentence = localized("Saved. Counting where \"%@\" occurs\u2026", {word});
        } else
            sentence = RedactionLogic::savedWordMessage(word, hits);
        // The text has to be set before render() runs, because render() shows this label only when
        // it has text.
        result_->setText(qs(sentence));
        announce(qs(sentence));
        // Clearing the field makes room for the next word and, through render(), disables Redact
        // until something is typed again.
        field_->clear();
        render();
    }

    // Replaces the provisional "Counting" sentence once the numbers are there. The signal reports
    // a change of the counting state in general, so the method returns while counting still runs
    // and also when no word is waiting.
    void completePending() {
        if (model_.termCounting() || !pending_)
            return;
        // The word is copied out before pending_ is emptied. Emptying it ensures that the next
        // change of the counting state does not announce the same result again.
        const std::string word = *pending_;
        pending_.reset();
        RedactionLogic::Hits hits;
        // The stored terms are compared with sameWord() and not with plain string equality, and
        // the first match wins. If no term matches, hits stays as constructed and the sentence is
        // made from that.
        for (const auto& [term, termHits] : model_.termHits())
            if (RedactionLogic::sameWord(term, word)) {
                hits = termHits;
                break;
            }
        const std::string sentence = RedactionLogic::savedWordMessage(word, hits);
        result_->setText(qs(sentence));
        announce(qs(sentence));
    }

    // Brings the labels and enabled states in line with the model and the field. It is called on
    // each keystroke, on a scope change and when the targets change, so it must stay cheap and
    // must not alter the model.
    void render() {
        const auto count = model_.targetCount();
        // The wording says "picked" only while picking is on and the selection is empty. As soon
        // as something is selected the messages are called "selected", even if picking is still
        // on.
        const bool pickedNoun = model_.selection().selected().empty() && model_.isPicking();
        only_->setText(qs(localized("Only the %@", {countPhrase(count, pickedNoun ? "picked message" : "selected message",
                                                                 formattedCount(count))})));
        only_->setEnabled(count > 0);
        // Without target messages there is nothing to choose between, so both buttons are disabled
        // and the scope falls back to the whole conversation.
        everywhere_->setEnabled(count > 0);
        // If the other button was checked, this emits toggled and enters render() a second time
        // from within. The nested call finds everywhere_ already checked, nothing toggles again,
        // and the recursion ends there.
        if (count == 0)
            everywhere_->setChecked(true);
        // Chosen after the fallback above, so that the explanation describes the scope that is
        // really in force when the last target message has just gone.
        explanation_->setText(only_->isChecked()
                                  ? tr("Blacks out the word in the selected messages, also in their earlier versions and "
                                       "reactions, and hides attachments whose file name contains it.")
                                  : tr("The word is saved as a rule for this conversation. It is blacked out in every "
                                       "message, also in earlier versions, reactions and messages you load later with "
                                       "another date range or source, and attachments whose file name contains it are "
                                       "hidden. The rule stays until you remove it in Show Redactions."));
        // An empty label would still take a row and its spacing in the layout, so it stays hidden
        // until the first result.
        result_->setVisible(!result_->text().isEmpty());
        // This trimming serves only to enable the button: a field with nothing but spaces and tabs
        // counts as empty. The text in the field itself is not changed; redact() does its own
        // trimming.
        const std::string trimmed(unicode::trimScalars(ss(field_->text()), [](char32_t c) { return c == U' ' || c == U'\t'; }));
        redact_->setEnabled(!trimmed.empty());
    }

    // Held by reference and used by every handler, so the model must outlive the dialog.
    AppModel& model_;
    QLineEdit* field_;
    QRadioButton* everywhere_;
    QRadioButton* only_;
    QLabel* explanation_;
    QLabel* result_;
    QPushButton* redact_;
    // Set by redact() when a saved rule is still being counted, and emptied by completePending().
    // While it is empty, counting changes leave the result line alone.
    std::optional<std::string> pending_;
};

// ---- redaction list

class RedactionListSheet : public QDialog {
public:
    // Sets up an empty list with its buttons and leaves all content to render(). Buttons and
    // shortcuts act on the model alone; the list changes when the model sends one of the signals
    // connected below.
    RedactionListSheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
        setObjectName(QStringLiteral("redactionList.sheet"));
        setWindowTitle(tr("Redactions"));
        setFixedSize(520, 520);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(12);
        title_ = sheetTitle(QString(), this);
        column->addWidget(title_);
        column->addWidget(secondary(tr("Saved on this computer, so they are still here after you quit. Undo (Ctrl+Z) "
                                       "and Redo (Ctrl+Shift+Z) also work here."), this));
        list_ = new QListWidget(this);
        list_->setObjectName(QStringLiteral("redactions.list"));
        list_->setMinimumHeight(260);
        // Rows are not selectable: what can be done with a row is done by the Remove button inside
        // it, and a highlight would suggest an action that does not exist.
        list_->setSelectionMode(QAbstractItemView::NoSelection);
        column->addWidget(list_, 1);
        hidden_ = secondary(QString(), this);
        column->addWidget(hidden_);
        auto* buttons = new QHBoxLayout();
        undo_ = new QPushButton(tr("Undo"), this);
        undo_->setObjectName(QStringLiteral("redactions.undo"));
        undo_->setAutoDefault(false);
        redo_ = new QPushButton(tr("Redo"), this);
        redo_->setObjectName(QStringLiteral("redactions.redo"));
        redo_->setAutoDefault(false);
        auto* done = new QPushButton(tr("Done"), this);
        done->setObjectName(QStringLiteral("redactions.done"));
        done->setDefault(true);
        buttons->addWidget(undo_);
        buttons->addWidget(redo_);
        buttons->addStretch(1);
        buttons->addWidget(done);
        column->addLayout(buttons);
        connect(undo_, &QPushButton::clicked, this, [this] { model_.undo(); });
        connect(redo_, &QPushButton::clicked, this, [this] { model_.redo(); });
        connect(done, &QPushButton::clicked, this, &QDialog::accept);
        // Ctrl+Z and Ctrl+Shift+Z undo and redo here, except while a text field is edited.
        auto* undoKey = new QShortcut(QKeySequence::Undo, this);
        auto* redoKey = new QShortcut(QKeySequence::Redo, this);
        connect(undoKey, &QShortcut::activated, this, [this] { model_.undo(); });
        connect(redoKey, &QShortcut::activated, this, [this] { model_.redo(); });
        // Five signals lead to the same full rebuild. One action may send several of them, which
        // costs a repeated rebuild but gives the same list, since render() starts from the model
        // each time. The loop compiles only while all five have the same signature.
        for (auto signal : {&AppModel::redactionsChanged, &AppModel::termHitsChanged, &AppModel::termCountingChanged,
                            &AppModel::undoStateChanged, &AppModel::effectiveRedactionsChanged})
            connect(&model_, signal, this, [this] { render(); });
        // The finished signal comes for Done as well as for Escape or closing the window, so each
        // way out leads back to the export sheet if the list was opened with that flag set.
        connect(this, &QDialog::finished, this, [this] {
            if (model_.reopenExportAfterRedactionList()) {
                // The flag is taken back before the export is scheduled. If it stayed set, the
                // next closing of this list would bring up the export again, even when the list
                // had been opened on its own.
                model_.setReopenExportAfterRedactionList(false);
                model_.performAfterSheetDismissal([](AppModel& model) { model.setShowExport(true); });
            }
        });
        render();
    }

private:
    // Adds one row made of real widgets. An empty detail leaves out the second line, and an empty
    // remove function leaves out the button; the "None" placeholders use both. The id becomes the
    // object name of the button, and accessible becomes its spoken name.
    void addRow(const QString& title, const QString& detail, std::function<void()> remove, const char* id,
                const QString& accessible) {
        // Constructing the item with the list as its parent also appends it, so rows appear in the
        // order of the calls. The list owns the item, and clear() in render() disposes of it
        // together with its row.
        auto* item = new QListWidgetItem(list_);
        auto* row = new QWidget(list_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(6, 4, 6, 4);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* first = new QLabel(title, row);
        first->setTextFormat(Qt::PlainText);
        texts->addWidget(first);
        if (!detail.isEmpty()) {
            auto* second = secondary(detail, row);
            QFont font = second->font();
            font.setPointSizeF(font.pointSizeF() * 0.85);
            second->setFont(font);
            texts->addWidget(second);
        }
        line->addLayout(texts, 1);
        if (remove) {
            auto* button = new QPushButton(tr("Remove"), row);
            button->setObjectName(QString::fromLatin1(id));
            button->setAccessibleName(accessible);
            button->setAutoDefault(false);
            // The function is copied into the connection because the click comes long after this
            // call has returned.
            connect(button, &QPushButton::clicked, this, [remove] { remove(); });
            line->addWidget(button);
        }
        // An item does not learn its height from the widget laid over it, so the size is passed on
        // by hand. This must come after all labels and the button are in the row; measured
        // earlier, the row would be too low and cut off.
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
    }

    // Adds a section heading as a plain bold text item. Without item flags it is neither
    // selectable nor enabled, which sets it apart from the rows that addRow() makes.
    void header(const QString& text) {
        auto* item = new QListWidgetItem(text, list_);
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
        item->setFlags(Qt::NoItemFlags);
    }

    // Rebuilds the whole list from the model: the words first, then the messages, each section
    // under its heading and with a placeholder when empty. Nothing is kept from the previous run,
    // so rows can't get out of step with the model after an undo.
    void render() {
        const auto conversation = model_.selectedConversation();
        title_->setText(tr("Redactions in ") + (conversation ? qs(conversation->conversation.title) : tr("this conversation")));
        list_->clear();
        header(tr("Words redacted everywhere"));
        if (model_.redactTerms().empty())
            addRow(tr("None. Use Redact a Word to add one."), {}, {}, "", {});
        // Each row captures its own copy of the term, since the loop variable is only a reference
        // to an element of the model's collection and the rule may be removed before or by the
        // click.
        for (const auto& term : model_.redactTerms()) {
            const std::string count = RedactionListPresenter::termCountLine(model_, term);
            addRow(QStringLiteral("\"%1\"").arg(qs(term)), qs(count),
                   [this, term] { model_.removeRedactionTerm(term); }, "redactions.removeTerm",
                   tr("Remove redaction of ") + qs(term));
        }
        header(tr("Messages"));
        const auto keys = model_.redactedMessageKeys();
        if (keys.empty())
            addRow(tr("None. Select messages and choose Redact Text or Redact Attachments."), {}, {}, "", {});
        for (const auto& key : keys) {
            const auto row = RedactionListPresenter::messageRow(model_, key);
            addRow(qs(row.title), qs(row.description), [this, key] { model_.removeMessageRedaction(key); },
                   "redactions.removeMessage", tr("Remove"));
        }
        // The line about hidden redactions is optional. Without one the label is hidden as well as
        // emptied, so that no blank row stays above the buttons.
        const auto hidden = RedactionListPresenter::hiddenLine(model_.hiddenRedactionCount());
        hidden_->setVisible(hidden.has_value());
        hidden_->setText(hidden ? qs(*hidden) : QString());
        // The undo state is read here together with the rows, which is why undoStateChanged is
        // among the signals that call this method. The tooltips carry the model's menu titles and
        // thus name the step that would be undone or redone.
        undo_->setEnabled(model_.canUndo());
        redo_->setEnabled(model_.canRedo());
        undo_->setToolTip(qs(model_.undoMenuTitle()));
        redo_->setToolTip(qs(model_.redoMenuTitle()));
    }

    AppModel& model_;
    QLabel* title_;
    QListWidget* list_;
    QLabel* hidden_;
    QPushButton* undo_;
    QPushButton* redo_;
};

// ---- WhatsApp

class WhatsAppSheet : public QDialog {
public:
    // Builds all parts of the sheet once, both the reading view and the form; render() then shows
    // one or the other. User input goes through edit() into the model's import state, and the
    // widgets take their values from that state again, so the model holds the truth and not the
    // widgets.
    WhatsAppSheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
        setObjectName(QStringLiteral("whatsapp.sheet"));
        setWindowTitle(qs(whatsapp::WhatsAppStrings::importTitle()));
        setFixedWidth(520);
        // Records which run of the import this sheet belongs to. The handler for closing compares
        // it with the model's current flow, so it has to be read now, before a newer flow can
        // start.
        flow_ = model_.whatsAppGate().flow;
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(14);
        title_ = sheetTitle(QString(), this);
        column->addWidget(title_);
        progress_ = new QProgressBar(this);
        // A range from 0 to 0 turns the bar into a busy indicator with no percentage, as no
        // progress figure is passed to this sheet.
        progress_->setRange(0, 0);
        progress_->setTextVisible(false);
        progress_->setAccessibleName(tr("Reading the chat"));
        column->addWidget(progress_);
        fileName_ = new QLabel(this);
        fileName_->setTextFormat(Qt::PlainText);
        fileName_->setWordWrap(true);
        QFont headline = fileName_->font();
        headline.setBold(true);
        fileName_->setFont(headline);
        summary_ = secondary(QString(), this);
        auto* fileBlock = new QVBoxLayout();
        fileBlock->setSpacing(3);
        fileBlock->addWidget(fileName_);
        fileBlock->addWidget(summary_);
        column->addLayout(fileBlock);

        // Everything that needs a parsed file sits in this one container, so render() can hide or
        // show it all with a single call while the chat is being read.
        form_ = new QWidget(this);
        auto* formColumn = new QVBoxLayout(form_);
        formColumn->setContentsMargins(0, 0, 0, 0);
        formColumn->setSpacing(14);
        decidedDates_ = secondary(QString(), form_);
        formColumn->addWidget(decidedDates_);
        dateQuestion_ = new QWidget(form_);
        auto* dateColumn = new QVBoxLayout(dateQuestion_);
        dateColumn->setContentsMargins(0, 0, 0, 0);
        dateColumn->setSpacing(6);
        dateTitle_ = new QLabel(dateQuestion_);
        dateTitle_->setWordWrap(true);
        dateTitle_->setTextFormat(Qt::PlainText);
        dateTitle_->setFont(headline);
        dateExample_ = secondary(QString(), dateQuestion_);
        dateExample_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        dateExample_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        dateHint_ = secondary(QString(), dateQuestion_);
        dateOrders_ = new QWidget(dateQuestion_);
        dateOrders_->setObjectName(QStringLiteral("whatsapp.import.dateOrder"));
        new QVBoxLayout(dateOrders_);
        dateOrders_->layout()->setContentsMargins(0, 0, 0, 0);
        // The group is not part of the widget tree's layout. It ties the radio buttons to ids and
        // reports clicks in one place, although the buttons themselves are replaced when another
        // import state arrives.
        dateOrderGroup_ = new QButtonGroup(this);
        dateSuggestion_ = secondary(QString(), dateQuestion_);
        dateColumn->addWidget(dateTitle_);
        dateColumn->addWidget(dateExample_);
        dateColumn->addWidget(dateHint_);
        dateColumn->addWidget(dateOrders_);
        dateColumn->addWidget(dateSuggestion_);
        formColumn->addWidget(dateQuestion_);
        // The idClicked signal comes from a user's click and not from setChecked(), so checking a
        // button in renderDateQuestion() does not write to the state.
        connect(dateOrderGroup_, &QButtonGroup::idClicked, this, [this](int id) {
            edit([id](WhatsAppImportState& state) {
                // The test is for any negative id and not for -1, because Qt hands out its own ids
                // from -2 downwards to buttons added with -1. A negative id therefore means the
                // entry without a date order and empties the choice.
                state.dateOrder = id < 0 ? std::nullopt
                                         : std::optional(static_cast<whatsapp::WhatsAppDateOrder>(id));
            });
        });

        ownerBlock_ = new QWidget(form_);
        auto* ownerColumn = new QVBoxLayout(ownerBlock_);
        ownerColumn->setContentsMargins(0, 0, 0, 0);
        ownerColumn->setSpacing(4);
        auto* ownerTitle = new QLabel(qs(whatsapp::WhatsAppStrings::ownerQuestion()), ownerBlock_);
        ownerTitle->setWordWrap(true);
        ownerTitle->setFont(headline);
        owner_ = new QComboBox(ownerBlock_);
        owner_->setObjectName(QStringLiteral("whatsapp.import.owner"));
        owner_->setAccessibleName(tr("Owner"));
        ownerColumn->addWidget(ownerTitle);
        ownerColumn->addWidget(owner_, 0, Qt::AlignLeft);
        ownerColumn->addWidget(secondary(qs(whatsapp::WhatsAppStrings::ownerHint()), ownerBlock_));
        formColumn->addWidget(ownerBlock_);

        questions_ = new QFormLayout();
        // The questions can be long sentences, so each label gets its own line above its field
        // instead of sharing a row with it.
        questions_->setRowWrapPolicy(QFormLayout::WrapAllRows);
        formColumn->addLayout(questions_);

        auto* zoneColumn = new QVBoxLayout();
        zoneColumn->setSpacing(4);
        zone_ = new TimeZonePicker(form_);
        zoneColumn->addWidget(zone_, 0, Qt::AlignLeft);
        zoneColumn->addWidget(small(secondary(qs(whatsapp::WhatsAppStrings::timeZoneNote()), form_)));
        zoneColumn->addWidget(small(secondary(
            tr("Imported chats are not kept when Vellumark quits: import the file again next time."), form_)));
        formColumn->addLayout(zoneColumn);

        notes_ = new QVBoxLayout();
        notes_->setSpacing(4);
        formColumn->addLayout(notes_);
        column->addWidget(form_);
        error_ = new WarningLabel(this);
        column->addWidget(error_);

        helpToggle_ = new QToolButton(this);
        helpToggle_->setObjectName(QStringLiteral("whatsapp.import.backupOrExport"));
        helpToggle_->setText(qs(WhatsAppSheetPresenter::backupOrExportTitle()));
        helpToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        helpToggle_->setArrowType(Qt::RightArrow);
        helpToggle_->setCheckable(true);
        helpToggle_->setAutoRaise(true);
        helpText_ = secondary(qs(whatsapp::WhatsAppStrings::backupOrExportHelp()), this);
        helpText_->setVisible(false);
        column->addWidget(helpToggle_, 0, Qt::AlignLeft);
        column->addWidget(helpText_);
        // Height the wrapped texts' estimate leaves over goes above the buttons, not between rows.
        column->addStretch(1);
        // Unfolds or folds the help text. The checked state of the button is the only record of
        // this, and render() reads it again, so the help stays open or closed across model
        // changes.
        connect(helpToggle_, &QToolButton::toggled, this, [this](bool open) {
            helpToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            helpText_->setVisible(open);
        });

        auto* buttons = new QHBoxLayout();
        importing_ = new QWidget(this);
        auto* importingRow = new QHBoxLayout(importing_);
        importingRow->setContentsMargins(0, 0, 0, 0);
        auto* spinner = new QProgressBar(importing_);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedWidth(60);
        spinner->setAccessibleName(tr("Reading the chat"));
        importingRow->addWidget(spinner);
        importingRow->addWidget(secondary(tr("Reading the chat\u2026"), importing_));
        buttons->addWidget(importing_);
        buttons->addStretch(1);
        auto* cancel = new QPushButton(tr("Cancel"), this);
        cancel->setAutoDefault(false);
        cancel->setObjectName(QStringLiteral("whatsapp.import.cancel"));
        import_ = new QPushButton(tr("Import"), this);
        import_->setDefault(true);
        import_->setObjectName(QStringLiteral("whatsapp.import.button"));
        buttons->addWidget(cancel);
        buttons->addWidget(import_);
        column->addLayout(buttons);
        // Cancel just closes the dialog. Cancelling the flow in the model is left to the finished
        // handler below, so that Escape and the window's close button do the same as this button.
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        // Import does not close the sheet. It stays open to show the progress or an error, and
        // render() closes it once the model no longer wants it shown.
        connect(import_, &QPushButton::clicked, this, [this] { model_.confirmWhatsAppImport(); });
        // The activated signal reports only a user's choice, not the setCurrentIndex() in
        // render(), which would otherwise write back what was just read. The "Nobody" entry
        // carries an empty name, which is stored as no owner at all.
        connect(owner_, &QComboBox::activated, this, [this](int index) {
            const QString name = owner_->itemData(index).toString();
            edit([name](WhatsAppImportState& state) {
                state.ownerName = name.isEmpty() ? std::nullopt : std::optional<std::string>(ss(name));
            });
        });
        connect(zone_, &TimeZonePicker::zoneChosen, this, [this](const QString& id) {
            edit([id](WhatsAppImportState& state) { state.timeZoneID = ss(id); });
        });
        connect(&model_, &AppModel::whatsAppChanged, this, [this] { render(); });
        connect(this, &QDialog::finished, this, [this] {
            // A close cancels the flow it belongs to, never a running import or a newer flow.
            const auto& state = model_.whatsAppImport();
            if (state && state->isImporting)
                return;
            // Both conditions must hold. If this sheet has flow 4 and the gate is at 5, a newer
            // import has taken over and must not be cancelled. If the model has already hidden the
            // sheet, render() caused this close and there is nothing left to cancel.
            if (flow_ == model_.whatsAppGate().flow && model_.whatsAppSheetShown())
                model_.cancelWhatsAppImport();
        });
        render();
    }

private:
    // Shrinks the label to nine tenths of its font size, for example from 10 to 9 points, and
    // returns the same label so that calls can be nested inside addWidget().
    static QLabel* small(QLabel* label) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.9);
        label->setFont(font);
        return label;
    }

    // The one way in which the form changes the import state: it takes a copy, lets the caller
    // alter it and gives the whole state back through the setter. If the state is gone, for
    // instance after a cancel, the input is dropped. The change function runs before this returns,
    // so callers may capture local variables by reference.
    void edit(const std::function<void(WhatsAppImportState&)>& change) {
        auto state = model_.whatsAppImport();
        if (!state)
            return;
        change(*state);
        model_.setWhatsAppImport(std::move(state));
    }

    // Shows the current import state and has three outcomes: close the sheet, show only the
    // reading view, or fill in the form. The first two return early, and the code after them
    // relies on a state with a file being present.
    void render() {
        const auto& state = model_.whatsAppImport();
        if (!model_.whatsAppSheetShown()) {
            // Closing from here also runs the finished handler. It does not cancel anything then,
            // because it asks whatsAppSheetShown() too.
            close();
            return;
        }
        // Reading covers two situations: there is no state yet, or there is one whose file has not
        // been parsed. Once this is false, both the state and its file may be dereferenced.
        const bool reading = !state.has_value() || !state->file;
        title_->setText(reading ? tr("Reading the chat\u2026") : qs(whatsapp::WhatsAppStrings::importTitle()));
        progress_->setVisible(reading);
        fileName_->setVisible(!reading);
        summary_->setVisible(!reading);
        form_->setVisible(!reading);
        helpToggle_->setVisible(!reading);
        helpText_->setVisible(!reading && helpToggle_->isChecked());
        import_->setVisible(!reading);
        // The order of the operands matters: the state is looked at only when reading is false,
        // since it may not exist otherwise.
        importing_->setVisible(!reading && state->isImporting);
        if (reading) {
            error_->setVisible(false);
            adjustSize();
            return;
        }
        const auto& preview = state->file->preview;
        const auto& analysis = preview.analysis;
        fileName_->setText(qs(preview.fileName));
        summary_->setText(qs(WhatsAppSheetPresenter::fileSummary(preview)));

        const auto decided = WhatsAppSheetPresenter::decidedDateLine(analysis);
        decidedDates_->setVisible(decided.has_value());
        decidedDates_->setText(decided ? qs(*decided) : QString());
        const auto question = WhatsAppSheetPresenter::dateOrderQuestion(analysis);
        dateQuestion_->setVisible(question.has_value());
        if (question)
            renderDateQuestion(*question, state->id, state->dateOrder);

        const auto senders = preview.senderNames();
        ownerBlock_->setVisible(!senders.empty());
        // The names are filled in once per import state. This method runs after every change of
        // the import, and refilling the box each time would rebuild it while the user works with
        // it. On later runs just the selected entry is updated.
        if (ownerFor_ != state->id) {
            ownerFor_ = state->id;
            owner_->clear();
            owner_->addItem(tr("Nobody (show every sender)"), QString());
            for (const auto& name : WhatsAppImportState::ownerChoices(analysis, preview.suggestedOwner))
                owner_->addItem(qs(name), qs(name));
        }
        // Without an owner, index 0 is taken, which is "Nobody". If a stored name is not in the
        // list, findData() gives -1, and the lower limit of 0 turns that into "Nobody" as well
        // instead of an empty box.
        const int ownerIndex = state->ownerName ? owner_->findData(qs(*state->ownerName)) : 0;
        owner_->setCurrentIndex(std::max(0, ownerIndex));
        zone_->setZone(qs(state->timeZoneID));
        buildQuestions(*state);
        if (notesFor_ != state->id) {
            notesFor_ = state->id;
            // Taking an item out of a layout deletes neither the item nor its label, so both are
            // deleted by hand. The loop ends when the layout is empty and takeAt() gives null.
            // Without this, the notes of the previous file would remain visible.
            while (QLayoutItem* item = notes_->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            for (const auto& note : analysis.notes)
                notes_->addWidget(small(secondary(qs(note), form_)));
        }

        const bool failed = state->error.has_value();
        error_->setVisible(failed);
        if (failed) {
            error_->setText(qs(*state->error));
            error_->setAccessibleName(qs(localized("Error: %@", {*state->error})));
            // This method runs often while the same error stands, so the text is announced only
            // when it differs from the last one announced.
            if (announcedError_ != *state->error) {
                announcedError_ = *state->error;
                announce(qs(localized("Error: %@", {*state->error})));
            }
        } else {
            // Forgetting the text when the error is gone lets the same error be announced again if
            // another attempt fails in the same way.
            announcedError_.clear();
        }
        import_->setEnabled(state->canImport());
        import_->setToolTip(qs(WhatsAppSheetPresenter::importToolTip(*state)));
        // Rows come and go with the state; the sheet keeps its width and fits its height to them.
        adjustSize();
    }

    // The radio entries are made once per import state; afterwards only the checked one follows.
    void renderDateQuestion(const WhatsAppSheetPresenter::DateOrderQuestion& question,
                            const std::string& stateID,
                            const std::optional<whatsapp::WhatsAppDateOrder>& chosen) {
        dateTitle_->setText(qs(question.question));
        dateOrders_->setAccessibleName(qs(question.question));
        dateExample_->setVisible(question.exampleLine.has_value());
        dateExample_->setText(question.exampleLine ? qs(*question.exampleLine) : QString());
        dateHint_->setText(qs(question.hint));
        dateSuggestion_->setVisible(question.suggestionLine.has_value());
        dateSuggestion_->setText(question.suggestionLine ? qs(*question.suggestionLine) : QString());
        // The texts above are cheap to set each time, but the buttons are made anew only for
        // another import state. Replacing them on each run would destroy the very button whose
        // click led to this update.
        if (datesFor_ != stateID) {
            datesFor_ = stateID;
            // The buttons() call returns a list of its own, so buttons can be taken out of the
            // group and deleted during the loop. Deleting a button also takes it out of the layout
            // of dateOrders_.
            for (QAbstractButton* button : dateOrderGroup_->buttons()) {
                dateOrderGroup_->removeButton(button);
                delete button;
            }
            for (const auto& entry : question.entries) {
                auto* button = new QRadioButton(qs(entry.title), dateOrders_);
                if (!entry.identifier.empty())
                    button->setObjectName(qs(entry.identifier));
                // The enum value of the date order serves as the button's id, which lets a click
                // be cast straight back to the order. For an entry without an order -1 is passed,
                // which asks Qt to assign a negative id. The enum values must therefore not be
                // negative.
                dateOrderGroup_->addButton(button, entry.order ? static_cast<int>(*entry.order) : -1);
                dateOrders_->layout()->addWidget(button);
            }
        }
        const int checked = chosen ? static_cast<int>(*chosen) : -1;
        // A chosen order finds the button that was added under its enum value. If no button has
        // the id looked up, the group is left as it is.
        if (QAbstractButton* button = dateOrderGroup_->button(checked)) {
            const QSignalBlocker block(dateOrderGroup_);
            button->setChecked(true);
        }
    }

    // The questions the analysis left open: day-period words, the calendar and names with a
    // colon. Built once per import state, then only their values follow the state.
    void buildQuestions(const WhatsAppImportState& state) {
        // The id is compared so that the rows are built on the first call for an import state and
        // kept on later calls. Each kind of question gets a row only if the analysis asks for it,
        // so the form can also stay empty here.
        if (questionsBuilt_ != state.id) {
            questionsBuilt_ = state.id;
            // Removing a row from a form layout also deletes its widgets. The pointers in
            // periods_, colon_ and calendarPicker_ are invalid from then on, so they are cleared
            // right away, before anything below can use them.
            while (questions_->rowCount() > 0)
                questions_->removeRow(0);
            periods_.clear();
            colon_.clear();
            calendarPicker_ = nullptr;
            const auto& analysis = state.file->preview.analysis;
            using Period = whatsapp::WhatsAppDayPeriodChoice;
            for (const auto& word : analysis.unknownTimeMarkers) {
                auto* picker = new QComboBox(form_);
                // The value -1 marks "not answered". It has no counterpart in the enum, and the
                // handler below treats it as taking the answer back.
                picker->addItem(tr("Choose\u2026"), -1);
                picker->addItem(tr("Morning (before noon)"), static_cast<int>(Period::beforeNoon));
                picker->addItem(tr("Afternoon or evening"), static_cast<int>(Period::afterNoon));
                picker->addItem(tr("Night"), static_cast<int>(Period::night));
                picker->addItem(tr("Around midday"), static_cast<int>(Period::midday));
                picker->addItem(tr("Not a time word: the time is on a 24-hour clock"), static_cast<int>(Period::notATimeWord));
                questions_->addRow(qs(localized("What does \u201c%@\u201d next to the time mean?", {word})), picker);
                // The word and the picker are captured by copy, because the loop variables are
                // gone by the time the user chooses. The inner function may capture by reference,
                // since edit() runs it at once.
                connect(picker, &QComboBox::activated, this, [this, word, picker](int index) {
                    const int value = picker->itemData(index).toInt();
                    edit([&](WhatsAppImportState& s) {
                        if (value < 0)
                            s.dayPeriods.erase(word);
                        else
                            s.dayPeriods[word] = static_cast<Period>(value);
                    });
                });
                periods_.emplace_back(word, picker);
            }
            if (analysis.unsupportedCalendarYear) {
                using Calendar = whatsapp::WhatsAppCalendarChoice;
                calendarPicker_ = new QComboBox(form_);
                // Unlike the day-period pickers, "Choose" is a real value here:
                // Calendar::automatic is stored in the state like the other calendars, so nothing
                // has to be erased to take an answer back.
                calendarPicker_->addItem(tr("Choose\u2026"), static_cast<int>(Calendar::automatic));
                calendarPicker_->addItem(tr("Gregorian (2024)"), static_cast<int>(Calendar::gregorian));
                calendarPicker_->addItem(tr("Buddhist (2567)"), static_cast<int>(Calendar::buddhist));
                calendarPicker_->addItem(tr("Hijri (1445)"), static_cast<int>(Calendar::hijri));
                calendarPicker_->addItem(tr("Persian (1402)"), static_cast<int>(Calendar::persian));
                // The year is turned into text with std::to_string, which adds no grouping: 1445
                // appears as "1445" and not as "1,445", just as one expects of a year.
                questions_->addRow(qs(localized("Which calendar do the years use? The file has the year %@.",
                                                {std::to_string(*analysis.unsupportedCalendarYear)})),
                                   calendarPicker_);
                connect(calendarPicker_, &QComboBox::activated, this, [this](int index) {
                    const auto choice = static_cast<whatsapp::WhatsAppCalendarChoice>(calendarPicker_->itemData(index).toInt());
                    edit([&](WhatsAppImportState& s) { s.calendar = choice; });
                });
            }
            for (const auto& name : analysis.colonNameQuestions) {
                auto* toggle = new QCheckBox(qs(localized("\u201c%@\u201d is one person's name", {name.longName})), form_);
                questions_->addRow(toggle);
                const std::string longName = name.longName;
                // A check box reports toggled for changes made by code too, in contrast to the
                // activated signal of the pickers. That is why the loop at the end of this method
                // blocks its signals before setting it.
                connect(toggle, &QCheckBox::toggled, this, [this, longName](bool on) {
                    edit([&](WhatsAppImportState& s) {
                        if (on)
                            s.colonNames.insert(longName);
                        else
                            s.colonNames.erase(longName);
                    });
                });
                colon_.emplace_back(longName, toggle);
            }
        }
        // From here on everything runs on each call, whether or not the rows were just built. It
        // copies the answers from the state into the widgets, so a change from elsewhere in the
        // model shows up as well. A word without an answer gets index 0, the "Choose" entry.
        for (auto& [word, picker] : periods_) {
            const QSignalBlocker block(picker);
            const auto found = state.dayPeriods.find(word);
            picker->setCurrentIndex(found == state.dayPeriods.end() ? 0 : picker->findData(static_cast<int>(found->second)));
        }
        if (calendarPicker_) {
            const QSignalBlocker block(calendarPicker_);
            calendarPicker_->setCurrentIndex(calendarPicker_->findData(static_cast<int>(state.calendar)));
        }
        for (auto& [name, toggle] : colon_) {
            // Without the block, setChecked() would emit toggled and lead through edit() to a
            // write into the model, in the middle of showing that same model state.
            const QSignalBlocker block(toggle);
            toggle->setChecked(state.colonNames.contains(name));
        }
    }

    AppModel& model_;
    // The flow this sheet was opened for. It is set in the constructor and not changed afterwards.
    std::uint64_t flow_ = 0;
    QFormLayout* questions_ = nullptr;
    // This and the next three fields hold the id of the import state for which the questions, date
    // orders, owner list and notes were last built. They are separate because the parts are not
    // built together: date orders, for example, are built only when there is a date question.
    std::string questionsBuilt_;
    std::string datesFor_;
    std::string ownerFor_;
    std::string notesFor_;
    // The error text last announced, or empty while there is no error.
    std::string announcedError_;
    // The word and its picker, in the order of the rows. The pointers do not own the widgets; the
    // form does, so this list and colon_ must be cleared whenever the rows are removed.
    std::vector<std::pair<std::string, QComboBox*>> periods_;
    std::vector<std::pair<std::string, QCheckBox*>> colon_;
    // Null whenever the current file raises no calendar question, which is why buildQuestions()
    // checks it before use.
    QComboBox* calendarPicker_ = nullptr;
    QLabel* title_;
    QProgressBar* progress_;
    QLabel* fileName_;
    QLabel* summary_;
    QWidget* form_;
    QLabel* decidedDates_;
    QWidget* dateQuestion_;
    QLabel* dateTitle_;
    QLabel* dateExample_;
    QLabel* dateHint_;
    QWidget* dateOrders_;
    QButtonGroup* dateOrderGroup_;
    QLabel* dateSuggestion_;
    QWidget* ownerBlock_;
    QComboBox* owner_;
    TimeZonePicker* zone_;
    QVBoxLayout* notes_;
    WarningLabel* error_;
    QToolButton* helpToggle_;
    QLabel* helpText_;
    QWidget* importing_;
    QPushButton* import_;
};

// Makes a simple window with a scrolling, read-only text and a Done button. It is returned without
// being shown, so the caller can still change its size or modality, as the acknowledgements do.
QDialog* textSheet(const QString& title, const QString& text, QWidget* parent, const char* name) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setWindowTitle(title);
    dialog->resize(560, 420);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(sheetTitle(title, dialog));
    auto* body = new QPlainTextEdit(dialog);
    body->setReadOnly(true);
    // Set as plain text, so that characters in a loaded file which look like markup appear as they
    // are written.
    body->setPlainText(text);
    column->addWidget(body, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* done = new QPushButton(tr("Done"), dialog);
    done->setDefault(true);
    QObject::connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(done);
    column->addLayout(buttons);
    return dialog;
}

} // namespace

// The factories return plain QDialog pointers, which keeps the classes private to this source
// file. The dialogs are created but not shown. A given parent deletes them with itself; without
// one, the caller has to.
QDialog* makeRedactWordSheet(AppModel& model, QWidget* parent) { return new RedactWordSheet(model, parent); }
QDialog* makeRedactionListSheet(AppModel& model, QWidget* parent) { return new RedactionListSheet(model, parent); }
QDialog* makeWhatsAppSheet(AppModel& model, QWidget* parent) { return new WhatsAppSheet(model, parent); }

QDialog* makeWhatsAppHelp(QWidget* parent) {
    namespace strings = whatsapp::WhatsAppStrings;
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("whatsapp.help.sheet"));
    const QString title = tr("Getting a WhatsApp chat into Vellumark");
    dialog->setWindowTitle(title);
    dialog->setFixedSize(540, 520);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(sheetTitle(title, dialog));
    auto* scroll = new QScrollArea(dialog);
    // Lets the content follow the width of the visible area, which the word wrap of the labels
    // depends on. With no horizontal scroll bar, text wider than that area could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Showing the bar permanently keeps the width for the text constant, so the lines do not wrap
    // differently when a bar appears. The right margin of 8 below keeps the text clear of it.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 8, 0);
    sections->setSpacing(12);
    // The sections appear in the order of this array. Another section needs just another pair
    // here, as the loop gives each one the same heading and body layout.
    const std::pair<std::string, std::string> texts[] = {
        {localized("From an iPhone"), strings::iPhoneExportHelp()},
        {localized("From an Android phone"), strings::androidExportHelp()},
        {localized("Backup or export?"), strings::backupOrExportHelp()},
        {localized("From an iPhone backup"),
         localized("If you make a backup of your iPhone in Finder, Vellumark finds the WhatsApp chats in it by itself: "
                   "no export is needed, you get the history that is on the phone, with the exact times and the photos "
                   "the backup holds. WhatsApp has to be on the iPhone, and an encrypted backup needs its password like "
                   "any other.")},
    };
    for (const auto& [heading, body] : texts) {
        auto* section = new QVBoxLayout();
        section->setSpacing(3);
        auto* head = new QLabel(qs(heading), content);
        QFont bold = head->font();
        bold.setBold(true);
        head->setFont(bold);
        head->setTextFormat(Qt::PlainText);
        head->setWordWrap(true);
        auto* text = new QLabel(qs(body), content);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        section->addWidget(head);
        section->addWidget(text);
        sections->addLayout(section);
    }
    // Takes up any height left over at the bottom, so the sections stay together at the top
    // instead of being spread out.
    sections->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* done = new QPushButton(tr("Done"), dialog);
    done->setDefault(true);
    QObject::connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(done);
    column->addLayout(buttons);
    // Escape closes the dialog as its cancel action, as Done does with Return.
    return dialog;
}

QDialog* makeAcknowledgementsWindow(QWidget* parent) {
    // The path is joined from two string literals at compile time, so VELLUMARK_RESOURCE_DIR has
    // to be defined as a quoted string.
    QFile file(QStringLiteral(VELLUMARK_RESOURCE_DIR "/Acknowledgements.txt"));
    QString text = tr("The acknowledgements could not be read.");
    // Reads at most 1 << 20 bytes, which is 1,048,576, so an unexpectedly large file can't fill
    // the window without limit. If the file can't be opened, the sentence set above stays as the
    // text and the window opens all the same.
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.read(1 << 20));
    auto* dialog = textSheet(tr("Acknowledgements"), text, parent, "acknowledgements");
    // Non-modal, so it can stay open beside the other windows while they are used. The size set
    // next replaces the smaller one from textSheet().
    dialog->setWindowModality(Qt::NonModal);
    dialog->resize(680, 620);
    return dialog;
}

namespace {

// The settings window: the two update settings (stored; updates themselves come from the
// package manager, so nothing is fetched) and the saved redactions.
class SettingsWindow : public QDialog {
public:
    SettingsWindow(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
        setObjectName(QStringLiteral("settings"));
        setWindowTitle(tr("Settings"));
        setFixedWidth(460);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(10);
        auto* updates = new QGroupBox(tr("Updates"), this);
        auto* updateColumn = new QVBoxLayout(updates);
        auto* autoCheck = new QCheckBox(tr("Check for updates automatically"), updates);
        autoCheck->setObjectName(QStringLiteral("settings.autoCheck"));
        auto* profile = new QCheckBox(tr("Send anonymous system profile"), updates);
        profile->setObjectName(QStringLiteral("settings.sendProfile"));
        // Both boxes are set before their signals are connected. The other way round, loading a
        // stored value would count as a change by the user and be written back to the settings.
        autoCheck->setChecked(Updater::automaticallyChecks(model_.settings()));
        profile->setChecked(Updater::sendsProfile(model_.settings()));
        updateColumn->addWidget(autoCheck);
        updateColumn->addWidget(profile);
        updateColumn->addWidget(secondary(qs(Updater::explanation()), updates));
        column->addWidget(updates);
        connect(autoCheck, &QCheckBox::toggled, this,
                [this](bool on) { Updater::setAutomaticallyChecks(model_.settings(), on); });
        connect(profile, &QCheckBox::toggled, this, [this](bool on) { Updater::setSendsProfile(model_.settings(), on); });

        auto* saved = new QGroupBox(tr("Saved redactions"), this);
        auto* savedColumn = new QVBoxLayout(saved);
        savedColumn->addWidget(secondary(tr("Redactions are saved on this computer so they are still there after you "
                                            "quit. Only message references and the words you chose to redact are "
                                            "saved, never message text."), saved));
        delete_ = new QPushButton(tr("Delete All Saved Redactions\u2026"), saved);
        delete_->setObjectName(QStringLiteral("settings.deleteRedactions"));
        // The button starts disabled and is enabled only when recount() has found saved
        // redactions, so it can't be pressed before the answer is there.
        delete_->setEnabled(false);
        savedColumn->addWidget(delete_, 0, Qt::AlignLeft);
        column->addWidget(saved);
        connect(delete_, &QPushButton::clicked, this, [this] { askToDelete(); });
        // Comes last because the callback of the check uses delete_. The same check runs again
        // each time the window becomes active.
        recount();
    }

protected:
    void changeEvent(QEvent* event) override {
        QDialog::changeEvent(event);
        // An activation change is reported both when the window gains and when it loses the focus;
        // the second test keeps the case in which it has become active. Redactions saved meanwhile
        // in another window are thus noticed on return.
        if (event->type() == QEvent::ActivationChange && isActiveWindow())
            recount();
    }

private:
    void recount() {
        // Listed off the window's thread and only when the window comes to the front.
        QPointer<SettingsWindow> self(this);
        // The answer can arrive after the window has been closed and deleted. The QPointer is null
        // by then, and the callback does nothing instead of reaching into a deleted object.
        SavedRedactions::checkLater(model_.redactionStore().folder(), [self](bool found) {
            if (self)
                self->delete_->setEnabled(found);
        });
    }

    // Asks first and deletes in the answer's handler. The message box is created on the heap
    // because open() returns at once, before the user has answered; WA_DeleteOnClose then disposes
    // of it.
    void askToDelete() {
        auto* box = new QMessageBox(this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setText(tr("Delete all saved redactions?"));
        box->setInformativeText(tr("Every conversation loses its redactions. Exports you already made are not "
                                   "changed. Conversations open now keep their redactions until you switch away."));
        QPushButton* remove = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
        box->addButton(QMessageBox::Cancel);
        QPointer<SettingsWindow> self(this);
        // The clicked button is compared with the Delete button by its pointer, so Cancel, or any
        // button added later, leaves the files alone.
        connect(box, &QMessageBox::buttonClicked, this, [self, remove](QAbstractButton* button) {
            if (!self || button != remove)
                return;
            // A failure is silent: the recount below enables the button again when files are left.
            SavedRedactions::deleteAll(self->model_.redactionStore().folder());
            // The button is disabled at once, since the result of the recount arrives later and a
            // second click in between would open the question again.
            self->delete_->setEnabled(false);
            self->recount();
        });
        box->setWindowModality(Qt::WindowModal);
        // Opened without a nested event loop, so the rest of the program keeps running while the
        // question stands; the window modality set above blocks just the settings window and its
        // parents.
        box->open();
    }

    AppModel& model_;
    QPushButton* delete_;
};

} // namespace

QDialog* makeSettingsWindow(AppModel& model, QWidget* parent) { return new SettingsWindow(model, parent); }

} // namespace vellumark
