// The redaction list's widgets, rendered from the model and RedactionListPresenter.
#include "app/ui/redaction_list_sheet.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <functional>

#include "app/model/app_model.h"
#include "app/ui/redaction_list_presenter.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace {

// Shows the saved word and message redactions of the model in a fixed-size dialog, with Undo and
// Redo under the list. Control runs in one direction: a button or shortcut only calls the model,
// the model's change signals call render(), and render() rebuilds the rows through header() and
// addRow(). No handler edits the list itself, so the rows follow whatever the model reports,
// including changes made elsewhere. The constructor has to create the widgets before its closing
// render() call, because render() writes to them.
class RedactionListSheet : public QDialog {
public:
    RedactionListSheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
        setObjectName(QStringLiteral("redactionList.sheet"));
        setWindowTitle(localizedText("Redactions"));
        setFixedSize(520, 520);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(12);
        title_ = sheetTitle(QString(), this);
        column->addWidget(title_);
        column->addWidget(secondaryLabel(
            localizedText(
                "Saved on this computer, so they are still here after you quit. Undo (Ctrl+Z) "
                "and Redo (Ctrl+Shift+Z) also work here."),
            this));
        list_ = new QListWidget(this);
        list_->setObjectName(QStringLiteral("redactions.list"));
        list_->setAccessibleName(localizedText("Redactions"));
        list_->setMinimumHeight(260);
        // Rows are not selectable; a row is acted on through its own Remove button.
        list_->setSelectionMode(QAbstractItemView::NoSelection);
        column->addWidget(list_, 1);
        hidden_ = secondaryLabel(QString(), this);
        column->addWidget(hidden_);
        auto* buttons = new QHBoxLayout();
        undo_ = new QPushButton(localizedText("Undo"), this);
        undo_->setObjectName(QStringLiteral("redactions.undo"));
        // Push buttons in a dialog are auto-default unless told otherwise, and Return would then
        // press whichever has the focus. With this off here and on the other action buttons,
        // Return stays with Done.
        undo_->setAutoDefault(false);
        redo_ = new QPushButton(localizedText("Redo"), this);
        redo_->setObjectName(QStringLiteral("redactions.redo"));
        redo_->setAutoDefault(false);
        auto* done = new QPushButton(localizedText("Done"), this);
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
        // Each of these signals leads to the same full redraw, so render() needs no knowledge of
        // what changed. Passing this as context ends the connections when the dialog is destroyed,
        // which matters because the model is not owned here.
        for (auto signal : {&AppModel::redactionsChanged, &AppModel::termHitsChanged,
                            &AppModel::termCountingChanged, &AppModel::undoStateChanged,
                            &AppModel::effectiveRedactionsChanged})
            connect(&model_, signal, this, [this] { render(); });
        // finished follows both accept and reject, so Done and Escape take this path alike. The
        // flag is cleared before the export sheet is requested, so one request reopens it once.
        // The opening is handed to performAfterSheetDismissal because this sheet is still closing
        // at this point.
        connect(this, &QDialog::finished, this, [this] {
            if (model_.reopenExportAfterRedactionList()) {
                model_.setReopenExportAfterRedactionList(false);
                model_.performAfterSheetDismissal(
                    [](AppModel& model) { model.setShowExport(true); });
            }
        });
        // The signals report only later changes, so the first contents are drawn here.
        render();
    }

private:
    // Appends one row to the list. An empty detail leaves out the second line, and an empty remove
    // leaves out the button; id and accessible are then unused, which is why the "None" rows pass
    // blanks for them.
    void addRow(const QString& title, const QString& detail, std::function<void()> remove,
                const char* id, const QString& accessible) {
        auto* item = new QListWidgetItem(list_);
        auto* row = new QWidget(list_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(6, 4, 6, 4);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* first = new QLabel(title, row);
        // Plain text keeps Qt from reading markup in a word or title: a redacted word "<b>" is
        // shown as typed.
        first->setTextFormat(Qt::PlainText);
        texts->addWidget(first);
        if (!detail.isEmpty()) {
            auto* second = secondaryLabel(detail, row);
            QFont font = second->font();
            // The second line is scaled from the label's own font, so a 10 pt font gives 8.5 pt.
            font.setPointSizeF(font.pointSizeF() * 0.85);
            second->setFont(font);
            texts->addWidget(second);
        }
        line->addLayout(texts, 1);
        if (remove) {
            auto* button = new QPushButton(localizedText("Remove"), row);
            // Rows of one kind share this object name; the accessible name is what tells their
            // buttons apart.
            button->setObjectName(QString::fromLatin1(id));
            button->setAccessibleName(accessible);
            button->setAutoDefault(false);
            connect(button, &QPushButton::clicked, this, [remove] { remove(); });
            line->addWidget(button);
        }
        // The row reads as one entry: its texts, then its Remove button by its own name.
        row->setAccessibleName(detail.isEmpty() ? title : title + QStringLiteral(", ") + detail);
        showItemRow(item, row, QAccessible::ListItem);
    }

    // A section's title, read as a heading.
    void header(const QString& text) {
        auto* item = new QListWidgetItem(list_);
        // Without flags the heading item can be neither selected nor activated.
        item->setFlags(Qt::NoItemFlags);
        auto* row = new QWidget(list_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(6, 4, 6, 4);
        auto* title = new QLabel(text, row);
        title->setTextFormat(Qt::PlainText);
        QFont font = title->font();
        font.setBold(true);
        title->setFont(font);
        line->addWidget(title);
        row->setAccessibleName(text);
        showItemRow(item, row, QAccessible::Heading);
    }

    // Rebuilds everything from the model's present state: title, both sections, the hidden note
    // and the two buttons. Clearing comes before the first header, since header() and addRow()
    // only append.
    void render() {
        title_->setText(qs(RedactionListPresenter::title(model_)));
        list_->clear();
        header(localizedText("Words redacted everywhere"));
        if (model_.redactTerms().empty())
            addRow(localizedText("None. Use Redact a Word to add one."), {}, {}, "", {});
        for (const auto& term : model_.redactTerms()) {
            const std::string count = RedactionListPresenter::termCountLine(model_, term);
            // The lambda holds its own copy of the term. A reference into redactTerms() could
            // dangle once the removal changes that list.
            addRow(
                QStringLiteral("\"%1\"").arg(qs(term)), qs(count),
                [this, term] { model_.removeRedactionTerm(term); }, "redactions.removeTerm",
                localizedText("Remove redaction of %@", {term}));
        }
        header(localizedText("Messages"));
        const auto keys = model_.redactedMessageKeys();
        if (keys.empty())
            addRow(localizedText(
                       "None. Select messages and choose Redact Text or Redact Attachments."),
                   {}, {}, "", {});
        // As with the words, each Remove handler copies its key, because keys is gone when
        // render() returns.
        for (const auto& key : keys) {
            const auto row = RedactionListPresenter::messageRow(model_, key);
            addRow(
                qs(row.title), qs(row.description),
                [this, key] { model_.removeMessageRedaction(key); }, "redactions.removeMessage",
                localizedText("Remove redaction of %@", {row.title}));
        }
        const auto hidden = RedactionListPresenter::hiddenLine(model_.hiddenRedactionCount());
        // With no hidden redactions the label is made invisible rather than just emptied, so the
        // layout gives it no room.
        hidden_->setVisible(hidden.has_value());
        hidden_->setText(hidden ? qs(*hidden) : QString());
        undo_->setEnabled(model_.canUndo());
        redo_->setEnabled(model_.canRedo());
        undo_->setToolTip(qs(model_.undoMenuTitle()));
        redo_->setToolTip(qs(model_.redoMenuTitle()));
        // The rows' Remove buttons are new: Tab reaches them before the buttons under the list.
        orderTabsAsShown(this);
    }

    // Held by reference, so the model must outlive the dialog.
    AppModel& model_;
    // The labels, list and buttons kept here are children of the dialog and are deleted with it.
    QLabel* title_;
    QListWidget* list_;
    QLabel* hidden_;
    QPushButton* undo_;
    QPushButton* redo_;
};

} // namespace

QDialog* makeRedactionListSheet(AppModel& model, QWidget* parent) {
    return new RedactionListSheet(model, parent);
}

} // namespace vellumark
