// The WhatsApp import sheet's widgets, rendered from the model's import state and
// WhatsAppSheetPresenter.
#include "app/ui/whatsapp_sheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/whatsapp/import_texts.h"

#include "app/model/app_model.h"
#include "app/model/text_helpers.h"
#include "app/ui/time_zone_picker.h"
#include "app/ui/ui_support.h"
#include "app/ui/whatsapp_sheet_presenter.h"

namespace vellumark {

namespace {

// A dialog that edits the model's import state and is redrawn from it. User input goes through
// `edit`, which changes a copy of the state and hands it back to the model; when the model emits
// `whatsAppChanged`, `render` writes the state into the widgets and `fit` adapts the height.
// Groups of choices are rebuilt only when the state's id changes, and otherwise just follow its
// values. The constructor creates the fixed widgets before the first `render`, and closing the
// dialog cancels the import flow if the model is still on the one the sheet was opened for.
class WhatsAppSheet : public QDialog {
public:
    WhatsAppSheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
        setObjectName(QStringLiteral("whatsapp.sheet"));
        setWindowTitle(qs(WhatsApp::WhatsAppStrings::importTitle()));
        setFixedWidth(520);
        // Kept so that the `finished` handler can tell whether the model has moved on to another
        // flow in the meantime.
        flow_ = model_.whatsAppGate().flow;
        // Everything but the buttons scrolls, so the sheet never ends below the screen and its
        // buttons stay where they are while the questions change.
        auto* outer = new QVBoxLayout(this);
        // The bottom margin of 24 and the spacing of 14 appear again in `fit`, which adds them to
        // the button height. Change them in both places together.
        outer->setContentsMargins(0, 0, 0, 24);
        outer->setSpacing(14);
        scroll_ = new QScrollArea(this);
        scroll_->setObjectName(QStringLiteral("whatsapp.import.scroll"));
        scroll_->setAccessibleName(qs(WhatsApp::WhatsAppStrings::importTitle()));
        // The body takes the viewport's width, so its labels wrap there and only the height can
        // overflow.
        scroll_->setWidgetResizable(true);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        body_ = new QWidget(scroll_);
        scroll_->setWidget(body_);
        outer->addWidget(scroll_, 1);
        auto* column = new QVBoxLayout(body_);
        column->setContentsMargins(24, 24, 24, 0);
        column->setSpacing(14);
        // This and the following widgets start out as children of the sheet, but adding them to a
        // layout installed on `body_` makes them children of `body_`. `fit` relies on that when it
        // looks for them with `findChildren`.
        title_ = sheetTitle(QString(), this);
        column->addWidget(title_);
        progress_ = new QProgressBar(this);
        // An empty range turns the bar into a busy indicator, as no share of the work done is
        // known here.
        progress_->setRange(0, 0);
        progress_->setTextVisible(false);
        progress_->setAccessibleName(localizedText("Reading the chat"));
        column->addWidget(progress_);
        fileName_ = new QLabel(this);
        fileName_->setTextFormat(Qt::PlainText);
        fileName_->setWordWrap(true);
        QFont headline = fileName_->font();
        headline.setBold(true);
        fileName_->setFont(headline);
        summary_ = secondaryLabel(QString(), this);
        auto* fileBlock = new QVBoxLayout();
        fileBlock->setSpacing(3);
        fileBlock->addWidget(fileName_);
        fileBlock->addWidget(summary_);
        column->addLayout(fileBlock);

        // Holds the parts that need a file that has been read, so `render` can hide all of them
        // with one call while reading.
        form_ = new QWidget(this);
        auto* formColumn = new QVBoxLayout(form_);
        formColumn->setContentsMargins(0, 0, 0, 0);
        formColumn->setSpacing(14);
        decidedDates_ = secondaryLabel(QString(), form_);
        formColumn->addWidget(decidedDates_);
        dateQuestion_ = new QWidget(form_);
        auto* dateColumn = new QVBoxLayout(dateQuestion_);
        dateColumn->setContentsMargins(0, 0, 0, 0);
        dateColumn->setSpacing(6);
        dateTitle_ = new QLabel(dateQuestion_);
        dateTitle_->setWordWrap(true);
        dateTitle_->setTextFormat(Qt::PlainText);
        dateTitle_->setFont(headline);
        dateExample_ = secondaryLabel(QString(), dateQuestion_);
        dateExample_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        dateExample_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                              Qt::TextSelectableByKeyboard);
        dateHint_ = secondaryLabel(QString(), dateQuestion_);
        dateOrders_ = new QWidget(dateQuestion_);
        dateOrders_->setObjectName(QStringLiteral("whatsapp.import.dateOrder"));
        // The layout installs itself on its parent widget, so no pointer is kept; later code
        // reaches it through `dateOrders_->layout()`.
        new QVBoxLayout(dateOrders_);
        dateOrders_->layout()->setContentsMargins(0, 0, 0, 0);
        dateOrderGroup_ = new QButtonGroup(this);
        dateSuggestion_ = secondaryLabel(QString(), dateQuestion_);
        dateColumn->addWidget(dateTitle_);
        dateColumn->addWidget(dateExample_);
        dateColumn->addWidget(dateHint_);
        dateColumn->addWidget(dateOrders_);
        dateColumn->addWidget(dateSuggestion_);
        formColumn->addWidget(dateQuestion_);
        // Checked by a click, by the keys or through a screen reader's toggle alike.
        connect(dateOrderGroup_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
            // An exclusive group reports two toggles for one change: the entry that loses the
            // check and the one that gains it. Only the second carries the new choice.
            if (!checked)
                return;
            // Undoes the shift made when the entries were added: id 0 is "Choose…" and clears the
            // order, id 1 becomes the order with value 0, id 2 the one with value 1.
            edit([id](WhatsAppImportState& state) {
                state.dateOrder =
                    id == chooseID
                        ? std::nullopt
                        : std::optional(static_cast<WhatsApp::WhatsAppDateOrder>(id - 1));
            });
        });

        ownerBlock_ = new QWidget(form_);
        auto* ownerColumn = new QVBoxLayout(ownerBlock_);
        ownerColumn->setContentsMargins(0, 0, 0, 0);
        ownerColumn->setSpacing(4);
        auto* ownerTitle = new QLabel(qs(WhatsApp::WhatsAppStrings::ownerQuestion()), ownerBlock_);
        ownerTitle->setWordWrap(true);
        ownerTitle->setFont(headline);
        owner_ = new QComboBox(ownerBlock_);
        owner_->setObjectName(QStringLiteral("whatsapp.import.owner"));
        // Read by its question, with the chosen name as its value.
        nameComboBox(owner_, qs(WhatsApp::WhatsAppStrings::ownerQuestion()));
        // As wide as its longest name (within the sheet), so no name is cut.
        owner_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        owner_->setMinimumContentsLength(12);
        // The sheet is 520 wide with margins of 24 on both sides, which leaves 472 for the column.
        // The limit of 440 stays below that even with a scroll bar of up to 32 pixels beside it.
        owner_->setMaximumWidth(440);
        ownerTitle->setBuddy(owner_);
        ownerColumn->addWidget(ownerTitle);
        ownerColumn->addWidget(owner_, 0, Qt::AlignLeft);
        ownerColumn->addWidget(
            secondaryLabel(qs(WhatsApp::WhatsAppStrings::ownerHint()), ownerBlock_));
        formColumn->addWidget(ownerBlock_);

        questions_ = new QFormLayout();
        // Puts each question on its own line above its control, so that a long question has the
        // full width to wrap in.
        questions_->setRowWrapPolicy(QFormLayout::WrapAllRows);
        formColumn->addLayout(questions_);

        // The note speaks of "the zone below": the labelled picker follows it.
        auto* zoneColumn = new QVBoxLayout();
        zoneColumn->setSpacing(4);
        zoneColumn->addWidget(
            small(secondaryLabel(qs(WhatsApp::WhatsAppStrings::timeZoneNote()), form_)));
        auto* zoneRow = new QHBoxLayout();
        auto* zoneLabel = new QLabel(localizedText("Time zone"), form_);
        zoneLabel->setObjectName(QStringLiteral("whatsapp.import.timeZoneLabel"));
        zone_ = new TimeZonePicker(form_);
        zoneLabel->setBuddy(zone_);
        zoneRow->addWidget(zoneLabel);
        zoneRow->addWidget(zone_);
        zoneRow->addStretch(1);
        zoneColumn->addLayout(zoneRow);
        zoneColumn->addWidget(
            small(secondaryLabel(localizedText("Imported chats are not kept when Vellumark quits: "
                                               "import the file again next time."),
                                 form_)));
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
        helpText_ = secondaryLabel(qs(WhatsApp::WhatsAppStrings::backupOrExportHelp()), this);
        // Starts closed to match the unchecked button. From then on the button's checked state is
        // the only record of whether the help is open, and `render` reads it back from there.
        helpText_->setVisible(false);
        column->addWidget(helpToggle_, 0, Qt::AlignLeft);
        column->addWidget(helpText_);
        column->addStretch(1);
        connect(helpToggle_, &QToolButton::toggled, this, [this](bool open) {
            helpToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            helpText_->setVisible(open);
        });

        auto* buttons = new QHBoxLayout();
        // Sits in the button row outside the scroll area, so the progress of a running import
        // stays visible wherever the questions are scrolled to.
        importing_ = new QWidget(this);
        auto* importingRow = new QHBoxLayout(importing_);
        importingRow->setContentsMargins(0, 0, 0, 0);
        auto* spinner = new QProgressBar(importing_);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedWidth(60);
        spinner->setAccessibleName(localizedText("Reading the chat"));
        importingRow->addWidget(spinner);
        importingRow->addWidget(
            secondaryLabel(localizedText("Reading the chat\u2026"), importing_));
        buttons->addWidget(importing_);
        buttons->addStretch(1);
        auto* cancel = new QPushButton(localizedText("Cancel"), this);
        // Push buttons in a dialog are auto-default, so with the focus on Cancel the Return key
        // would press it. Turned off, Return stays with Import.
        cancel->setAutoDefault(false);
        cancel->setObjectName(QStringLiteral("whatsapp.import.cancel"));
        import_ = new QPushButton(localizedText("Import"), this);
        import_->setDefault(true);
        import_->setObjectName(QStringLiteral("whatsapp.import.button"));
        buttons->addWidget(cancel);
        buttons->addWidget(import_);
        buttons->setContentsMargins(24, 0, 24, 0);
        outer->addLayout(buttons);
        // Goes through `reject`, as Escape does, so that the clean-up in the `finished` handler
        // below serves both.
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        // Does not close the sheet. It stays up, with its busy row or an error, until a `render`
        // finds that the model no longer shows it.
        connect(import_, &QPushButton::clicked, this, [this] { model_.confirmWhatsAppImport(); });
        // `activated` reports choices by the user only, so the `setCurrentIndex` call in `render`
        // does not come back here as an edit.
        connect(owner_, &QComboBox::activated, this, [this](int index) {
            const QString name = owner_->itemData(index).toString();
            edit([name](WhatsAppImportState& state) {
                // The "Nobody" entry carries an empty string as its data, which is stored as no
                // owner at all rather than as an owner with an empty name.
                state.ownerName =
                    name.isEmpty() ? std::nullopt : std::optional<std::string>(ss(name));
            });
        });
        connect(zone_, &TimeZonePicker::zoneChosen, this, [this](const QString& id) {
            edit([id](WhatsAppImportState& state) { state.timeZoneID = ss(id); });
        });
        // With `this` as the context the connection ends when the sheet is destroyed, so a model
        // that lives longer does not call into it.
        connect(&model_, &AppModel::whatsAppChanged, this, [this] { render(); });
        connect(this, &QDialog::finished, this, [this] {
            // Cancel, Escape or closing ends the flow the sheet belongs to, a running import
            // included (the model stops it and ignores what it still returns); a newer flow is
            // left alone.
            if (flow_ == model_.whatsAppGate().flow && model_.whatsAppSheetShown())
                model_.cancelWhatsAppImport();
        });
        // Has to come last: `render` uses nearly all the widget pointers, and most of those have
        // no value until the lines above assign them.
        render();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        // Measured again once shown: entries made while hidden have their sizes only now.
        fit();
    }

private:
    // The "Choose…" entry's id in the date-order group; an order's id is its value plus one.
    static constexpr int chooseID = 0;

    // The sheet is as tall as its content at its width, up to the screen's free height; the
    // content scrolls beyond that.
    void fit() {
        // A control added while the sheet is shown (the questions, once the chat is read) stays
        // hidden until Qt shows it after this turn of the event loop, and a hidden control takes
        // no room: measured now, the sheet would open too short and jump when it next fits.
        for (QWidget* child : body_->findChildren<QWidget*>())
            if (!child->isWindow() && child->isHidden() &&
                !child->testAttribute(Qt::WA_WState_ExplicitShowHide) &&
                child->parentWidget()->isVisible())
                child->show();
        // Layouts cache their sizes and normally refresh them in a later turn of the event loop.
        // Activating the nested ones before the body's own makes the height measured next include
        // the texts and rows that have just changed.
        for (QWidget* child : body_->findChildren<QWidget*>())
            if (QLayout* inner = child->layout())
                inner->activate();
        body_->layout()->activate();
        // The fallback is the fixed width set in the constructor.
        const int width = this->width() > 0 ? this->width() : 520;
        // Wrapped labels get taller as they get narrower, so the height has to be asked for at
        // this width; a plain size hint would not fit the text.
        const int content = body_->layout()->totalHeightForWidth(width);
        // Used as the limit when Qt reports no screen for the sheet.
        int available = 900;
        if (const QScreen* screen = this->screen())
            available = screen->availableGeometry().height() - 60;
        // The height of the part that does not scroll: the buttons, the spacing above them and the
        // margin below. With a button 32 high that is 32 + 14 + 24 = 70. Content of 500 then gives
        // a sheet of 570, while content of 1200 on a screen with 1040 free is cut from 1270 to 980
        // and scrolls.
        const int buttons = import_->sizeHint().height() + 14 + 24;
        setFixedHeight(std::min(content + buttons, available));
        // A sheet that grew where it stood moves up, so Cancel and Import stay on the screen.
        keepOnScreen(this);
    }

    // Changes the label itself and returns the same pointer, so that a call can be nested in
    // `addWidget`. It scales the label's current font, so a second call on one label would shrink
    // it again: 10 points become 9, then 8.1.
    static QLabel* small(QLabel* label) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.9);
        label->setFont(font);
        return label;
    }

    // Works on a copy, since `auto` drops any reference, and hands the finished copy to the model
    // in one call. With no import in progress the change is dropped without a message. `change`
    // runs before `edit` returns, so callers may capture locals by reference.
    void edit(const std::function<void(WhatsAppImportState&)>& change) {
        auto state = model_.whatsAppImport();
        if (!state)
            return;
        change(*state);
        model_.setWhatsAppImport(std::move(state));
    }

    // Handles three cases in order: the model no longer shows the sheet, no file has been read
    // yet, and a file is there with its questions. It runs after every model change, including
    // those made by the sheet's own controls. The entries are therefore kept as long as the
    // state's id stays the same; rebuilding them each time would destroy the control the user is
    // working with.
    void render() {
        const auto& state = model_.whatsAppImport();
        // If closing leads to the `finished` handler, that handler also sees the sheet as no
        // longer shown and does not cancel anything.
        if (!model_.whatsAppSheetShown()) {
            close();
            return;
        }
        // The test for a value has to come first, as `state->file` may not be read without one.
        // When `reading` is false, both the state and its file are known to exist, and the code
        // below depends on that.
        const bool reading = !state.has_value() || !state->file;
        title_->setText(reading ? localizedText("Reading the chat\u2026")
                                : qs(WhatsApp::WhatsAppStrings::importTitle()));
        progress_->setVisible(reading);
        fileName_->setVisible(!reading);
        summary_->setVisible(!reading);
        form_->setVisible(!reading);
        helpToggle_->setVisible(!reading);
        helpText_->setVisible(!reading && helpToggle_->isChecked());
        import_->setVisible(!reading);
        // `!reading` guards the access to `state` and has to stay on the left.
        importing_->setVisible(!reading && state->isImporting);
        // Leaves before anything below touches the file. An error is not shown in this phase.
        if (reading) {
            error_->setVisible(false);
            fit();
            return;
        }
        const auto& preview = state->file->preview;
        const auto& analysis = preview.analysis;
        fileName_->setText(qs(fileNameInWrittenOrder(preview.fileName)));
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
        // Filled once per import state. Later renders only move the selection, so the entries stay
        // in place while the user chooses.
        if (ownerFor_ != state->id) {
            ownerFor_ = state->id;
            owner_->clear();
            // Has to be the first entry: index 0 stands for "no owner" when the selection is set
            // below, and the empty data is what the `activated` handler recognises.
            owner_->addItem(localizedText("Nobody (show every sender)"), QString());
            // The owner the import will use is always among the entries, so the picker shows it.
            for (const auto& name : WhatsAppImportState::ownerChoices(
                     analysis, preview.suggestedOwner, state->ownerName))
                owner_->addItem(qs(name), qs(name));
        }
        // No owner selects index 0. With the entries Nobody, Ana and Ben, the owner "Ben" gives 2.
        // A name that is not in the list gives -1, which the next line raises to 0, so the box
        // never ends up without a selection.
        const int ownerIndex = state->ownerName ? owner_->findData(qs(*state->ownerName)) : 0;
        owner_->setCurrentIndex(std::max(0, ownerIndex));
        zone_->setZone(qs(state->timeZoneID));
        buildQuestions(*state);
        if (notesFor_ != state->id) {
            notesFor_ = state->id;
            // `takeAt` only detaches the item from the layout. The label still belongs to `form_`
            // and would stay visible there, so both the label and the item are deleted by hand.
            while (QLayoutItem* item = notes_->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            for (const auto& note : analysis.notes)
                notes_->addWidget(small(secondaryLabel(qs(note), form_)));
        }

        const bool failed = state->error.has_value();
        error_->setVisible(failed);
        if (failed) {
            error_->setText(qs(*state->error));
            error_->setAccessibleName(qs(localized("Error: %@", {*state->error})));
            // `render` runs after every edit, so without this comparison a screen reader would
            // hear the same error again with each change. One error drawn three times is announced
            // once.
            if (announcedError_ != *state->error) {
                announcedError_ = *state->error;
                announce(qs(localized("Error: %@", {*state->error})));
            }
        } else {
            // Forgets the text once the error is gone, so that the same error is announced again
            // if a later attempt fails in the same way.
            announcedError_.clear();
        }
        import_->setEnabled(state->canImport());
        import_->setToolTip(qs(WhatsAppSheetPresenter::importToolTip(*state)));
        // Rows come and go with the state; the sheet keeps its width and fits its height to them.
        // New controls take their place in the Tab order where they are shown.
        orderTabsAsShown(this);
        // Comes after everything else because it measures what the lines above have shown, hidden
        // and filled.
        fit();
    }

    // The radio entries are made once per import state; afterwards only the checked one follows.
    void renderDateQuestion(const WhatsAppSheetPresenter::DateOrderQuestion& question,
                            const std::string& stateID,
                            const std::optional<WhatsApp::WhatsAppDateOrder>& chosen) {
        dateTitle_->setText(qs(question.question));
        dateOrders_->setAccessibleName(qs(question.question));
        dateExample_->setVisible(question.exampleLine.has_value());
        dateExample_->setText(question.exampleLine ? qs(*question.exampleLine) : QString());
        dateHint_->setText(qs(question.hint));
        dateSuggestion_->setVisible(question.suggestionLine.has_value());
        dateSuggestion_->setText(question.suggestionLine ? qs(*question.suggestionLine)
                                                         : QString());
        if (datesFor_ != stateID) {
            datesFor_ = stateID;
            // `buttons()` returns a list of its own, so taking buttons out of the group does not
            // disturb the loop.
            for (QAbstractButton* button : dateOrderGroup_->buttons()) {
                dateOrderGroup_->removeButton(button);
                delete button;
            }
            for (const auto& entry : question.entries) {
                auto* button = new QRadioButton(qs(entry.title), dateOrders_);
                if (!entry.identifier.empty())
                    button->setObjectName(qs(entry.identifier));
                // The shift by one keeps the order with value 0 apart from "Choose…", which has id
                // 0. It also keeps the ids from being -1, which QButtonGroup replaces with a
                // number it picks itself.
                dateOrderGroup_->addButton(button, entry.order ? static_cast<int>(*entry.order) + 1
                                                               : chooseID);
                dateOrders_->layout()->addWidget(button);
            }
        }
        // The same mapping as for the entries above: no order gives 0, the order with value 1
        // gives 2. If no entry has that id, the lookup returns null and the checked entry stays as
        // it is.
        const int checked = chosen ? static_cast<int>(*chosen) + 1 : chooseID;
        if (QAbstractButton* button = dateOrderGroup_->button(checked)) {
            // `idToggled` also fires for changes made by code. Unblocked, this call would write
            // the choice back to the model in the middle of a render.
            const QSignalBlocker block(dateOrderGroup_);
            button->setChecked(true);
        }
    }

    // The questions the analysis left open: day-period words, the calendar and names with a
    // colon. Built once per import state, then only their values follow the state.
    void buildQuestions(const WhatsAppImportState& state) {
        if (questionsBuilt_ != state.id) {
            questionsBuilt_ = state.id;
            // `removeRow` also deletes the row's widgets. The pointers kept in `periods_`,
            // `colon_` and `calendarPicker_` dangle from here on, so they are dropped right after
            // the loop, before anything can use them.
            while (questions_->rowCount() > 0)
                questions_->removeRow(0);
            periods_.clear();
            colon_.clear();
            calendarPicker_ = nullptr;
            const auto& analysis = state.file->preview.analysis;
            using Period = WhatsApp::WhatsAppDayPeriodChoice;
            for (const auto& word : analysis.unknownTimeMarkers) {
                auto* picker = new QComboBox(form_);
                // The data -1 marks "not answered". The handler below tells it from the real
                // choices by its sign, so those need values of zero or more.
                picker->addItem(localizedText("Choose\u2026"), -1);
                picker->addItem(localizedText("Morning (before noon)"),
                                static_cast<int>(Period::beforeNoon));
                picker->addItem(localizedText("Afternoon or evening"),
                                static_cast<int>(Period::afterNoon));
                picker->addItem(localizedText("Night"), static_cast<int>(Period::night));
                picker->addItem(localizedText("Around midday"), static_cast<int>(Period::midday));
                picker->addItem(localizedText("Not a time word: the time is on a 24-hour clock"),
                                static_cast<int>(Period::notATimeWord));
                const QString question =
                    qs(localized("What does \u201c%@\u201d next to the time mean?", {word}));
                nameComboBox(picker, question);
                questions_->addRow(question, picker);
                // `word` and `picker` are captured by value because the handler runs long after
                // this loop has ended. The connection goes away with the picker when its row is
                // removed.
                connect(picker, &QComboBox::activated, this, [this, word, picker](int index) {
                    const int value = picker->itemData(index).toInt();
                    edit([&](WhatsAppImportState& s) {
                        // An unanswered word is removed rather than stored with a marker, so
                        // `dayPeriods` holds answered words only. The loop at the end of this
                        // method shows a missing word as "Choose…".
                        if (value < 0)
                            s.dayPeriods.erase(word);
                        else
                            s.dayPeriods[word] = static_cast<Period>(value);
                    });
                });
                periods_.emplace_back(word, picker);
            }
            if (analysis.unsupportedCalendarYear) {
                using Calendar = WhatsApp::WhatsAppCalendarChoice;
                calendarPicker_ = new QComboBox(form_);
                // Unlike the day periods, "Choose…" is a real value here, `automatic`. The state
                // therefore always holds a calendar, and the handler can store any entry without a
                // special case.
                calendarPicker_->addItem(localizedText("Choose\u2026"),
                                         static_cast<int>(Calendar::automatic));
                // The sample years name roughly the same year in each calendar, for instance 2024
                // + 543 = 2567, so the user can compare them with the year quoted from the file.
                calendarPicker_->addItem(localizedText("Gregorian (2024)"),
                                         static_cast<int>(Calendar::gregorian));
                calendarPicker_->addItem(localizedText("Buddhist (2567)"),
                                         static_cast<int>(Calendar::buddhist));
                calendarPicker_->addItem(localizedText("Hijri (1445)"),
                                         static_cast<int>(Calendar::hijri));
                calendarPicker_->addItem(localizedText("Persian (1402)"),
                                         static_cast<int>(Calendar::persian));
                const QString question =
                    qs(localized("Which calendar do the years use? The file has the year %@.",
                                 {std::to_string(*analysis.unsupportedCalendarYear)}));
                nameComboBox(calendarPicker_, question);
                questions_->addRow(question, calendarPicker_);
                connect(calendarPicker_, &QComboBox::activated, this, [this](int index) {
                    const auto choice = static_cast<WhatsApp::WhatsAppCalendarChoice>(
                        calendarPicker_->itemData(index).toInt());
                    edit([&](WhatsAppImportState& s) { s.calendar = choice; });
                });
            }
            for (const auto& name : analysis.colonNameQuestions) {
                auto* toggle = new QCheckBox(
                    qs(localized("\u201c%@\u201d is one person's name", {name.longName})), form_);
                questions_->addRow(toggle);
                // A copy for the handler, which can run after the analysis that `name` refers to
                // has been replaced.
                const std::string longName = name.longName;
                connect(toggle, &QCheckBox::toggled, this, [this, longName](bool on) {
                    edit([&](WhatsAppImportState& s) {
                        if (on)
                            s.colonNames.insert(longName);
                        else
                            s.colonNames.erase(longName);
                    });
                });
                // Remembered under the same name the handler stores, so that the last loop can
                // look the box up in `colonNames`.
                colon_.emplace_back(longName, toggle);
            }
        }
        // From here on the code runs on every render, whether or not the rows were just built, and
        // brings the controls in line with the state.
        for (auto& [word, picker] : periods_) {
            const QSignalBlocker block(picker);
            const auto found = state.dayPeriods.find(word);
            // A word without an answer selects index 0, "Choose…". One answered with `night` is
            // looked up by its data and gives index 3, so the order of the entries can change
            // without touching this line, as long as "Choose…" stays first.
            picker->setCurrentIndex(found == state.dayPeriods.end()
                                        ? 0
                                        : picker->findData(static_cast<int>(found->second)));
        }
        // Null unless the analysis reported a year in an unsupported calendar.
        if (calendarPicker_) {
            const QSignalBlocker block(calendarPicker_);
            calendarPicker_->setCurrentIndex(
                calendarPicker_->findData(static_cast<int>(state.calendar)));
        }
        for (auto& [name, toggle] : colon_) {
            // Needed here because `toggled`, unlike a combo box's `activated`, also fires when
            // code sets the box. Without the block a render could start an edit of its own.
            const QSignalBlocker block(toggle);
            toggle->setChecked(state.colonNames.contains(name));
        }
    }

    // Held by reference, so the model has to outlive the sheet.
    AppModel& model_;
    std::uint64_t flow_ = 0;
    QFormLayout* questions_ = nullptr;
    // This and the three ids after it name the import state that each group of widgets was last
    // built for: the questions, the date orders, the owner list and the notes. They start empty,
    // so the first state with a non-empty id builds a group.
    std::string questionsBuilt_;
    std::string datesFor_;
    std::string ownerFor_;
    std::string notesFor_;
    // The text of the error last announced, empty while there is none.
    std::string announcedError_;
    // Pairs each word with its picker. The pickers belong to the form, so these are plain pointers
    // that have to be cleared whenever the rows are removed; the same holds for `colon_`.
    std::vector<std::pair<std::string, QComboBox*>> periods_;
    std::vector<std::pair<std::string, QCheckBox*>> colon_;
    QComboBox* calendarPicker_ = nullptr;
    // This pointer and those below have no initial value and count on the constructor to set them
    // before `render` runs.
    QScrollArea* scroll_;
    QWidget* body_;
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

} // namespace

// Returns the sheet already rendered once; showing it is up to the caller. Callers get a plain
// QDialog because the class is local to this file. A non-null `parent` owns the sheet, and without
// one the caller does.
QDialog* makeWhatsAppSheet(AppModel& model, QWidget* parent) {
    return new WhatsAppSheet(model, parent);
}

} // namespace vellumark
