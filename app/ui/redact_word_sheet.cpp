// The Redact a Word sheet's widgets, rendered from the model and RedactWordPresenter.
#include "app/ui/redact_word_sheet.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <optional>
#include <string>

#include "app/model/app_model.h"
#include "app/model/redaction_logic.h"
#include "app/ui/redact_word_presenter.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace {

// Lets the user type a word and redact it through the model, either as a saved rule or in the
// target messages. Changes to the field, the choice or the model's targets all lead to render(),
// which sets the widgets' state afresh from the model. redact() applies the word and shows a
// result at once. If the model is still counting, the word waits in pending_ until
// termCountingChanged lets completePending() show the final sentence.
class RedactWordSheet : public QDialog {
public:
    RedactWordSheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
        setObjectName(QStringLiteral("redactWord.sheet"));
        setWindowTitle(localizedText("Redact a Word"));
        setFixedWidth(480);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(12);
        column->addWidget(sheetTitle(localizedText("Redact a Word"), this));
        field_ = new QLineEdit(this);
        field_->setPlaceholderText(
            localizedText("Word or phrase, for example an address or account number"));
        field_->setAccessibleName(localizedText("Word or phrase to redact"));
        field_->setObjectName(QStringLiteral("redactWord.field"));
        column->addWidget(field_);
        // The two choices stack under "Where", so neither label is ever cut at the sheet's width.
        auto* where = new QHBoxLayout();
        auto* whereLabel = new QLabel(localizedText("Where"), this);
        where->addWidget(whereLabel, 0, Qt::AlignTop);
        auto* choices = new QVBoxLayout();
        choices->setSpacing(4);
        everywhere_ = new QRadioButton(localizedText("Everywhere in this conversation"), this);
        everywhere_->setObjectName(QStringLiteral("redactWord.everywhere"));
        only_ = new QRadioButton(this);
        only_->setObjectName(QStringLiteral("redactWord.only"));
        // Set before the signals are connected, so it does not start a render() while later
        // widgets are still missing.
        everywhere_->setChecked(true);
        choices->addWidget(everywhere_);
        choices->addWidget(only_);
        where->addLayout(choices, 1);
        column->addLayout(where);
        explanation_ = secondaryLabel(QString(), this);
        explanation_->setObjectName(QStringLiteral("redactWord.explanation"));
        column->addWidget(explanation_);
        result_ = new QLabel(this);
        result_->setWordWrap(true);
        // The sentence quotes the user's word, which a label would otherwise show as formatted
        // text if it looked like markup.
        result_->setTextFormat(Qt::PlainText);
        result_->setObjectName(QStringLiteral("redactWord.result"));
        column->addWidget(result_);
        auto* buttons = new QHBoxLayout();
        auto* show = new QPushButton(localizedText("Show Redactions\u2026"), this);
        // Buttons in a dialog are auto-default unless told otherwise and could take over Return
        // from Redact when focused.
        show->setAutoDefault(false);
        auto* close = new QPushButton(localizedText("Close"), this);
        close->setObjectName(QStringLiteral("redactWord.close"));
        close->setAutoDefault(false);
        redact_ = new QPushButton(localizedText("Redact"), this);
        redact_->setObjectName(QStringLiteral("redactWord.redact"));
        redact_->setDefault(true);
        buttons->addWidget(show);
        buttons->addStretch(1);
        buttons->addWidget(close);
        buttons->addWidget(redact_);
        column->addLayout(buttons);

        connect(field_, &QLineEdit::textChanged, this, [this] { render(); });
        connect(field_, &QLineEdit::returnPressed, this, [this] { redact(); });
        connect(redact_, &QPushButton::clicked, this, [this] { redact(); });
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        connect(show, &QPushButton::clicked, this, [this] {
            // This sheet closes first; the list is opened by the model once the dismissal is done.
            reject();
            model_.performAfterSheetDismissal(
                [](AppModel& model) { model.setShowRedactionList(true); });
        });
        // The two radio buttons share a parent and exclude each other, so one button's signal
        // covers both directions.
        connect(everywhere_, &QRadioButton::toggled, this, [this] { render(); });
        connect(&model_, &AppModel::targetsChanged, this, [this] { render(); });
        connect(&model_, &AppModel::termCountingChanged, this, [this] { completePending(); });
        // Fills in the texts that were left empty above, such as the label of the second choice.
        render();
    }

private:
    void redact() {
        // The word is a copy of its own, so it outlives the clearing of the field below.
        const std::string word = RedactWordPresenter::wordToRedact(ss(field_->text()));
        if (word.empty())
            return;
        const bool onlySelected = only_->isChecked();
        const auto targets = onlySelected ? model_.targetMessages() : MessageRows{};
        RedactionLogic::Hits hits;
        if (onlySelected && !targets.empty())
            hits = model_.redactWordInMessages(word, targets);
        else
            hits = model_.redactWordEverywhere(word);
        // Read after the call that saves the word, since that call can start the counting.
        // Redacting in selected messages gives its hits directly and waits for nothing.
        const bool counting = !onlySelected && model_.termCounting();
        // One word can wait at a time: a second one saved during the count takes the place of the
        // first.
        if (counting)
            pending_ = word;
        const std::string sentence =
            RedactWordPresenter::resultSentence(word, onlySelected, hits, counting);
        showResult(sentence);
        // Return in the field emits returnPressed and may also press the default button. The
        // emptied field makes a second call stop at the empty word.
        field_->clear();
        render();
    }

    void completePending() {
        // The signal tells of a change, not of its direction, so a count that is still running
        // leaves the word waiting.
        if (model_.termCounting() || !pending_)
            return;
        // Copied out before reset() destroys the stored string.
        const std::string word = *pending_;
        pending_.reset();
        RedactionLogic::Hits hits;
        for (const auto& [term, termHits] : model_.termHits())
            if (RedactionLogic::sameWord(term, word)) {
                // If no term matches, `hits` stays as constructed and the sentence is built from
                // that.
                hits = termHits;
                break;
            }
        showResult(RedactWordPresenter::savedSentence(word, hits));
        render();
    }

    void showResult(const std::string& sentence) {
        // The same sentence again is not news: it is spoken only when it changes.
        if (qs(sentence) != result_->text())
            announce(qs(sentence));
        result_->setText(qs(sentence));
    }

    void render() {
        const auto count = model_.targetCount();
        // The title says "picked" just while picking with an empty selection; otherwise it says
        // "selected".
        const bool pickedNoun = model_.selection().selected().empty() && model_.isPicking();
        only_->setText(qs(RedactWordPresenter::onlyChoiceTitle(count, pickedNoun)));
        only_->setEnabled(count > 0);
        everywhere_->setEnabled(count > 0);
        // With no targets the second choice cannot stay checked. If this flips the button, toggled
        // runs render() once more, and that inner run finds it already checked and goes no deeper.
        if (count == 0)
            everywhere_->setChecked(true);
        explanation_->setText(qs(RedactWordPresenter::explanation(only_->isChecked())));
        // Depends on the label's text, so showResult() has to come before render().
        result_->setVisible(!result_->text().isEmpty());
        redact_->setEnabled(RedactWordPresenter::canRedact(ss(field_->text())));
        // Last, because the wrapped texts and the result's visibility above change the height
        // needed.
        fitSheetHeight(this);
    }

    AppModel& model_;
    QLineEdit* field_;
    QRadioButton* everywhere_;
    QRadioButton* only_;
    QLabel* explanation_;
    QLabel* result_;
    QPushButton* redact_;
    // The saved word whose final counts are still awaited; empty when none is.
    std::optional<std::string> pending_;
};

} // namespace

QDialog* makeRedactWordSheet(AppModel& model, QWidget* parent) {
    return new RedactWordSheet(model, parent);
}

} // namespace vellumark
