// The export sheet's widgets: the form, the running view, the done view and the failed view,
// each rendered from ExportSheetState.
#include "app/ui/export_sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/model/text_helpers.h"
#include "app/ui/destination_check.h"
#include "app/ui/export_sheet_state.h"
#include "app/ui/time_zone_picker.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace {

// The form's measures, in pixels.
constexpr int sheetInset = 20;         // left and right of the title, notice and groups
constexpr int titleGap = 4;            // between the title and the notice
constexpr int sectionsInset = 10;      // above the first group and below the last
constexpr int sectionSpacing = 12;     // between two groups
constexpr int formMinimumHeight = 420; // of the scrolling settings
constexpr int formMaximumHeight = 640;
constexpr int destinationSpacing = 4; // between the folder warning and its link
constexpr int zoneNoteSpacing = 8;    // between the time zone note and its button
constexpr int footerInset = 16;
constexpr int footerGap = 12; // between the disclaimer and the buttons
// The spin box takes starts from 1 up to this number. It fits an int, the type QSpinBox works in,
// so a wider limit would need another kind of field.
constexpr int batesStartMaximum = 9'999'999;

// A smaller, dimmed label for secondary text: a 10 point font becomes 8.5. The text is plain, so a
// name with angle brackets in it is shown as written and not read as markup. Callers that pass an
// empty string fill the label in render.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A push button drawn as a link, so it keeps a button's focus, keyboard and accessibility
// behaviour. It starts without a text: the caller sets a fixed one, or render sets it from the
// state.
QPushButton* link(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    // Return belongs to the sheet's default button, also while a link has the focus.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; padding: 0; color: palette(link); text-align: left; }"));
    return button;
}

// The dialog around one ExportSheetState. An edit goes from a widget's signal into a state setter,
// the state reports through onChange, and render writes the whole state back into the widgets.
// Nothing else carries values to the form, so a new setting needs both its signal connection and
// its lines in render. The widgets belong to their Qt parents; the raw pointers below are valid as
// long as the sheet is.
class ExportSheet : public QDialog {
public:
    // The order matters here: widgets first, then the onChange hook, then the calls that may
    // change the state, and one render at the end for what did not report itself.
    ExportSheet(AppModel& model, QWidget* parent)
        : QDialog(parent), model_(model),
          state_(model, std::filesystem::path(qgetenv("HOME").toStdString())) {
        setObjectName(QStringLiteral("export.sheet"));
        setWindowTitle(localizedText("Export"));
        // The width never changes, so resizing is a matter of height alone and the wrapped texts
        // can be measured at this width.
        setFixedWidth(580);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        pages_ = new QStackedWidget(this);
        outer->addWidget(pages_);
        // Each of these four adds one page to the stack, and render addresses the pages by that
        // order: form 0, running 1, done 2, failed 3. Changing the order here means changing the
        // indexes there.
        buildForm();
        buildRunning();
        buildDone();
        buildFailed();
        orderTabsAsShown(this);
        // Set once all four pages exist, because render writes to widgets of every page whatever
        // the phase. A change reported earlier would go through pointers that are not set yet.
        state_.onChange = [this] {
            render();
        };
        state_.prepareForm();
        // Comes after prepareForm because it takes the destination path out of the state at this
        // moment.
        checkDestination();
        // Typing starts in the exhibit label, replacing a suggested one; otherwise the form's
        // scroll area holds the focus and swallows what is typed until the user tabs into a field.
        exhibitLabel_->setFocus();
        // The selection survives the render that ends this constructor when the field already
        // shows the state's label, since render rewrites a line field only if its text differs.
        exhibitLabel_->selectAll();
        // These are changes made in the model and not through the sheet's own state, so onChange
        // does not stand for them. The sheet is the context object of each connection, which ends
        // it when the sheet is destroyed. All the signals in this list must have the same
        // signature.
        for (auto signal :
             {&AppModel::messagesChanged, &AppModel::pickedChanged, &AppModel::excerptChanged,
              &AppModel::redactionsChanged, &AppModel::timeZoneIDChanged,
              &AppModel::importZonesChanged, &AppModel::redactionProblemChanged})
            connect(&model_, signal, this, [this] { render(); });
        render();
    }

    ExportSheetState& state() { return state_; }

protected:
    // Escape during a run asks the state to cancel and goes no further; the sheet stays open and
    // follows the phase from there. In the other phases the key reaches QDialog, which turns
    // Escape into reject().
    void keyPressEvent(QKeyEvent* event) override {
        // A running export is not dismissed by Escape; Escape cancels it instead.
        if (event->key() == Qt::Key_Escape && state_.phase() == ExportSheetState::Phase::running) {
            state_.cancelExport();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    // QDialog also comes here when the window is closed by its frame, and it ignores the close if
    // the dialog is still visible afterwards. Returning early therefore keeps the sheet open
    // during a run for Escape, the window's close button and any Cancel wired to reject.
    void reject() override {
        if (state_.phase() == ExportSheetState::Phase::running)
            return;
        QDialog::reject();
    }

private:
    // The form: its heading, the scrolling groups of settings and the footer with the buttons.
    void buildForm() {
        // The heading and the footer sit outside the scroll area, so the title and the Export
        // button stay in view however long the settings are. The scroll area has the only stretch
        // and takes the spare height.
        auto* page = new QWidget(pages_);
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        buildFormHeading(page, column);
        auto* scroll = new QScrollArea(page);
        QVBoxLayout* sections = buildFormScroll(scroll);
        // buildFormScroll has already given the scroll area its body widget; the groups are made
        // as children of that body and not of the scroll area, so they move with it.
        QWidget* body = scroll->widget();
        sections->addWidget(buildScopeGroup(body));
        sections->addWidget(buildLabelsGroup(body));
        sections->addWidget(buildBatesGroup(body));
        sections->addWidget(buildContentGroup(body));
        column->addWidget(scroll, 1);
        buildFormFooter(page, column);
        pages_->addWidget(page);
    }

    // The sheet's title and the notice under it.
    void buildFormHeading(QWidget* page, QVBoxLayout* column) {
        title_ = new ElidedLabel(page, 1);
        title_->setContentsMargins(sheetInset, sheetInset, sheetInset, titleGap);
        title_->setTextFormat(Qt::PlainText);
        makeHeading(title_);
        column->addWidget(title_);
        // Starts empty: render sets the notice and hides the label while the state has none.
        notice_ = caption(QString(), page);
        notice_->setContentsMargins(sheetInset, 0, sheetInset, 0);
        column->addWidget(notice_);
    }

    // The scroll area that holds the groups; returns the column they go in.
    QVBoxLayout* buildFormScroll(QScrollArea* scroll) {
        scroll->setObjectName(QStringLiteral("export.scroll"));
        scroll->setAccessibleName(localizedText("Export settings"));
        // The body follows the width of the viewport. With the horizontal scroll bar off, this is
        // what makes the long texts wrap instead of being cut at the right edge.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Between these two limits the form takes the height it is given; settings that need more
        // than that are scrolled to.
        scroll->setMinimumHeight(formMinimumHeight);
        scroll->setMaximumHeight(formMaximumHeight);
        auto* body = new QWidget(scroll);
        scroll->setWidget(body);
        auto* sections = new QVBoxLayout(body);
        sections->setContentsMargins(sheetInset, sectionsInset, sheetInset, sectionsInset);
        sections->setSpacing(sectionSpacing);

        return sections;
    }

    // What is exported: the scope, the sources, the redactions and the folder it is saved in.
    QGroupBox* buildScopeGroup(QWidget* body) {
        // This group has no title of its own: the bold headline in its first row takes that place,
        // with a text that changes with the scope.
        auto* scope = new QGroupBox(body);
        auto* scopeLayout = new QFormLayout(scope);
        scopeHeadline_ = new QLabel(scope);
        scopeHeadline_->setWordWrap(true);
        QFont bold = scopeHeadline_->font();
        bold.setBold(true);
        scopeHeadline_->setFont(bold);
        scopeLayout->addRow(scopeHeadline_);
        scopeDetail_ = caption(QString(), scope);
        scopeLayout->addRow(scopeDetail_);
        scopeSwitch_ = link(scope);
        scopeLayout->addRow(scopeSwitch_);
        // Long source names wrap anywhere instead of widening the sheet.
        readFrom_ = new ElidedLabel(scope, 0);
        scopeLayout->addRow(localizedText("Read from"), readFrom_);
        // One label for all the source warnings; render joins them into lines and hides the label
        // when there are none.
        warnings_ = new QLabel(scope);
        warnings_->setWordWrap(true);
        scopeLayout->addRow(warnings_);
        redactionsRow_ = new QWidget(scope);
        auto* redactionsLine = new QHBoxLayout(redactionsRow_);
        redactionsLine->setContentsMargins(0, 0, 0, 0);
        redactions_ = new QLabel(redactionsRow_);
        redactions_->setWordWrap(true);
        auto* review = link(redactionsRow_);
        review->setText(localizedText("Review\u2026"));
        redactionsLine->addWidget(redactions_, 1);
        redactionsLine->addWidget(review);
        // The row's label is made by hand and kept as a member, because hiding the field alone
        // would leave the word "Redactions" standing in the form. render hides and shows the two
        // together.
        redactionsLabel_ = new QLabel(localizedText("Redactions"), scope);
        scopeLayout->addRow(redactionsLabel_, redactionsRow_);
        redactionProblem_ = new WarningLabel(scope);
        redactionProblem_->label()->setObjectName(QStringLiteral("export.redactionProblem"));
        scopeLayout->addRow(redactionProblem_);
        auto* saveIn = new QWidget(scope);
        auto* saveLine = new QHBoxLayout(saveIn);
        saveLine->setContentsMargins(0, 0, 0, 0);
        destination_ = new ElidedLabel(saveIn, 1, Qt::ElideMiddle);
        destination_->setObjectName(QStringLiteral("export.destination"));
        auto* choose = new QPushButton(localizedText("Choose\u2026"), saveIn);
        // Push buttons in a dialog are auto-default unless told otherwise: one that has the focus
        // would take Return away from Export. The form's other secondary buttons are set the same
        // way.
        choose->setAutoDefault(false);
        choose->setObjectName(QStringLiteral("store.exportChoose"));
        saveLine->addWidget(destination_, 1);
        saveLine->addWidget(choose);
        scopeLayout->addRow(localizedText("Save in"), saveIn);
        destinationBlock_ = new QWidget(scope);
        auto* destinationColumn = new QVBoxLayout(destinationBlock_);
        destinationColumn->setContentsMargins(0, 0, 0, 0);
        destinationColumn->setSpacing(destinationSpacing);
        destinationWarning_ = new WarningLabel(destinationBlock_);
        auto* chooseAnother = link(destinationBlock_);
        chooseAnother->setText(localizedText("Choose Another Folder\u2026"));
        chooseAnother->setObjectName(QStringLiteral("export.chooseAnotherFolder"));
        // Takes over the reduced font of a caption, so the link is as small as the secondary texts
        // of the form.
        chooseAnother->setFont(caption(QString(), destinationBlock_)->font());
        destinationColumn->addWidget(destinationWarning_);
        destinationColumn->addWidget(chooseAnother, 0, Qt::AlignLeft);
        // Hidden as a block, warning and link together, until a check of the folder says that it
        // syncs to the cloud.
        destinationBlock_->setVisible(false);
        scopeLayout->addRow(destinationBlock_);
        connect(chooseAnother, &QPushButton::clicked, this, [this] { chooseFolder(); });
        // The new value is worked out from the state at the click, not remembered in the button,
        // so the link works as a switch in both directions while render changes its wording.
        connect(scopeSwitch_, &QPushButton::clicked, this,
                [this] { state_.setWholeConversation(!state_.wholeConversation()); });
        connect(review, &QPushButton::clicked, this, [this] { state_.reviewRedactions(); });
        connect(choose, &QPushButton::clicked, this, [this] { chooseFolder(); });

        return scope;
    }

    // The exhibit label, the case name and who prepared it.
    QGroupBox* buildLabelsGroup(QWidget* body) {
        auto* labels = new QGroupBox(localizedText("Labels"), body);
        auto* labelsLayout = new QFormLayout(labels);
        exhibitLabel_ = new QLineEdit(labels);
        exhibitLabel_->setPlaceholderText(localizedText("For example Exhibit A"));
        exhibitLabel_->setObjectName(QStringLiteral("export.exhibitLabel"));
        exhibitLabel_->setAccessibleName(localizedText("Exhibit label"));
        labelsLayout->addRow(localizedText("Exhibit label"), exhibitLabel_);
        // Together with the case name link below, this row depends on earlier exports: render
        // shows each of them when the state has a text for it and hides it otherwise.
        lastLabel_ = caption(QString(), labels);
        labelsLayout->addRow(lastLabel_);
        caseName_ = new QLineEdit(labels);
        caseName_->setPlaceholderText(localizedText("Optional, for example Smith v. Smith"));
        caseName_->setObjectName(QStringLiteral("export.caseName"));
        caseName_->setAccessibleName(localizedText("Case name"));
        labelsLayout->addRow(localizedText("Case name"), caseName_);
        useCase_ = link(labels);
        labelsLayout->addRow(useCase_);
        preparedBy_ = new QLineEdit(labels);
        preparedBy_->setPlaceholderText(localizedText("Optional, your name"));
        preparedBy_->setObjectName(QStringLiteral("export.preparedBy"));
        preparedBy_->setAccessibleName(localizedText("Prepared by"));
        labelsLayout->addRow(localizedText("Prepared by"), preparedBy_);
        // textEdited is sent for the user's typing and not for setText, so render can write to
        // these fields without the text coming back here as an edit. With textChanged, every
        // render that changes a field would call its setter again.
        connect(exhibitLabel_, &QLineEdit::textEdited, this,
                [this](const QString& t) { state_.setExhibitLabel(ss(t)); });
        connect(caseName_, &QLineEdit::textEdited, this,
                [this](const QString& t) { state_.setCaseName(ss(t)); });
        // The click changes the state and leaves the field alone; the name appears in it when
        // render copies state_.caseName.
        connect(useCase_, &QPushButton::clicked, this, [this] { state_.useLastCaseName(); });
        connect(preparedBy_, &QLineEdit::textEdited, this,
                [this](const QString& t) { state_.setPreparedBy(ss(t)); });

        return labels;
    }

    // The Bates numbers and the cover page.
    QGroupBox* buildBatesGroup(QWidget* body) {
        auto* bates = new QGroupBox(localizedText("Exhibit"), body);
        auto* batesLayout = new QFormLayout(bates);
        prefix_ = new QLineEdit(bates);
        prefix_->setPlaceholderText(localizedText("For example SMITH- (empty for none)"));
        prefix_->setObjectName(QStringLiteral("export.batesPrefix"));
        prefix_->setAccessibleName(localizedText("Bates prefix"));
        batesLayout->addRow(localizedText("Bates prefix"), prefix_);
        prefixCut_ = new WarningLabel(bates);
        prefixCut_->setObjectName(QStringLiteral("export.batesPrefixCut"));
        batesLayout->addRow(prefixCut_);
        batesStartLabel_ = new QLabel(localizedText("Bates start"), bates);
        batesStart_ = new QSpinBox(bates);
        // Zero and negative numbers cannot be entered, so the smallest Bates number a user can
        // start from is 1.
        batesStart_->setRange(1, batesStartMaximum);
        batesStart_->setObjectName(QStringLiteral("export.batesStart"));
        batesStart_->setAccessibleName(localizedText("Bates start"));
        // The field of this row is a plain container, so the label is tied to the spin box inside
        // it explicitly. That gives assistive technology the control the label speaks of.
        batesStartLabel_->setBuddy(batesStart_);
        batesStartText_ = new QLabel(bates);
        auto* startRow = new QWidget(bates);
        auto* startLine = new QHBoxLayout(startRow);
        startLine->setContentsMargins(0, 0, 0, 0);
        startLine->addWidget(batesStartText_, 1);
        startLine->addWidget(batesStart_);
        batesLayout->addRow(batesStartLabel_, startRow);
        // The container is kept so that the text and the spin box can be hidden in one step with
        // the label.
        batesStartRow_ = startRow;
        batesWarning_ = new WarningLabel(bates);
        batesLayout->addRow(batesWarning_);
        batesNote_ = caption(QString(), bates);
        batesLayout->addRow(batesNote_);
        cover_ = new QCheckBox(localizedText("Exhibit cover page"), bates);
        cover_->setObjectName(QStringLiteral("export.cover"));
        batesLayout->addRow(cover_);
        connect(prefix_, &QLineEdit::textEdited, this,
                [this](const QString& t) { state_.setBatesPrefix(ss(t)); });
        // batesStart is a plain field of the state without a setter that reports the change, so
        // this handler stores the value and calls render itself, which brings the notes that
        // depend on the number up to date. The comparison skips a value the state already has.
        connect(batesStart_, &QSpinBox::valueChanged, this, [this](int value) {
            if (value != state_.batesStart) {
                state_.batesStart = value;
                render();
            }
        });
        // Unlike textEdited, toggled is also sent when code sets the box. render therefore blocks
        // the signals of this check box, of the two in the content group and of the paper size
        // list while it sets them.
        connect(cover_, &QCheckBox::toggled, this, [this](bool on) { state_.setIncludeCover(on); });

        return bates;
    }

    // What the document holds and how it is laid out.
    QGroupBox* buildContentGroup(QWidget* body) {
        auto* content = new QGroupBox(localizedText("Content and layout"), body);
        auto* contentLayout = new QFormLayout(content);
        calls_ = new QCheckBox(localizedText("Include calls with this person"), content);
        calls_->setObjectName(QStringLiteral("export.calls"));
        contentLayout->addRow(calls_);
        appendix_ =
            new QCheckBox(localizedText("Also save the messages as a plain text file"), content);
        appendix_->setObjectName(QStringLiteral("export.textAppendix"));
        contentLayout->addRow(appendix_);
        contentLayout->addRow(caption(
            localizedText(
                "Adds \"Messages as text.txt\" to the folder, for searching scripts such as "
                "Arabic that some PDF viewers cannot search or copy well."),
            content));
        // Each entry carries the identifier the state stores, so the translated names can change
        // freely. The order counts too: render selects index 0 for "usLetter" and index 1 for
        // anything else.
        paper_ = new QComboBox(content);
        paper_->addItem(localizedText("US Letter"), QStringLiteral("usLetter"));
        paper_->addItem(localizedText("A4"), QStringLiteral("a4"));
        paper_->setObjectName(QStringLiteral("export.paperSize"));
        nameComboBox(paper_, localizedText("Paper size"));
        contentLayout->addRow(localizedText("Paper size"), paper_);
        zone_ = new TimeZonePicker(content);
        contentLayout->addRow(localizedText("Time zone"), zone_);
        zoneNote_ = new QWidget(content);
        auto* zoneLine = new QHBoxLayout(zoneNote_);
        zoneLine->setContentsMargins(0, 0, 0, 0);
        zoneLine->setSpacing(zoneNoteSpacing);
        zoneNoteText_ = caption(QString(), zoneNote_);
        useZone_ = new QPushButton(zoneNote_);
        useZone_->setAutoDefault(false);
        zoneLine->addWidget(zoneNoteText_, 1);
        zoneLine->addWidget(useZone_);
        contentLayout->addRow(zoneNote_);
        contentLayout->addRow(caption(
            localizedText(
                "Every export ends with a verification page listing the sources read and the "
                "SHA-256 fingerprint of every attachment; SHA256SUMS.txt in the folder adds "
                "the PDF and the Excel file."),
            content));
        contentLayout->addRow(caption(
            localizedText("The verification page lists the device names and file locations read. "
                          "Use Redact a Word to hide a name."),
            content));
        connect(calls_, &QCheckBox::toggled, this, [this](bool on) { state_.setIncludeCalls(on); });
        connect(appendix_, &QCheckBox::toggled, this,
                [this](bool on) { state_.setIncludeTextAppendix(on); });
        connect(paper_, &QComboBox::currentIndexChanged, this,
                [this] { state_.setPaperSize(ss(paper_->currentData().toString())); });
        // The time zone belongs to the model, not to the sheet's state. The choice comes back to
        // the sheet through timeZoneIDChanged, which is connected to render.
        connect(zone_, &TimeZonePicker::zoneChosen, this,
                [this](const QString& id) { model_.setTimeZoneID(ss(id)); });
        connect(useZone_, &QPushButton::clicked, this, [this] {
            // The mismatch is asked for again at the click instead of being kept from the last
            // render, so the zone applied is the current one, and nothing happens if there is no
            // mismatch any more.
            if (auto zone = model_.importZoneMismatch())
                model_.setTimeZoneID(*zone);
        });

        return content;
    }

    // The divider, the disclaimer and the Cancel and Export buttons.
    void buildFormFooter(QWidget* page, QVBoxLayout* column) {
        auto* divider = new QFrame(page);
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        // The disclaimer takes all the width the two buttons leave and wraps within it.
        auto* footer = new QHBoxLayout();
        footer->setContentsMargins(footerInset, footerInset, footerInset, footerInset);
        footer->addWidget(
            caption(localizedText("Vellumark prepares documents; it does not give legal advice. "
                                  "Check your court's rules."),
                    page),
            1);
        footer->addSpacing(footerGap);
        auto* cancel = new QPushButton(localizedText("Cancel"), page);
        cancel->setObjectName(QStringLiteral("export.cancel"));
        cancel->setAutoDefault(false);
        start_ = new QPushButton(localizedText("Export"), page);
        start_->setObjectName(QStringLiteral("export.start"));
        // Makes Return start the export from the line fields. render moves the default to another
        // button when the page changes.
        start_->setDefault(true);
        footer->addWidget(cancel);
        footer->addWidget(start_);
        column->addLayout(footer);
        // The call is virtual, so it ends in this class's reject() although the base class is
        // named.
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(start_, &QPushButton::clicked, this, [this] { state_.startExport(); });
    }

    void buildRunning() {
        auto* page = new QWidget(pages_);
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(32, 32, 32, 32);
        column->setSpacing(14);
        column->setAlignment(Qt::AlignHCenter);
        auto* title = new QLabel(localizedText("Exporting\u2026"), page);
        makeHeading(title);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        progress_ = new QProgressBar(page);
        // Progress is kept by the state as a fraction and shown in thousandths, which moves the
        // bar in finer steps than whole percents would.
        progress_->setRange(0, 1000);
        progress_->setTextVisible(false);
        progress_->setAccessibleName(localizedText("Export progress"));
        progress_->setObjectName(QStringLiteral("export.progress"));
        column->addWidget(progress_);
        step_ = new QLabel(page);
        step_->setAlignment(Qt::AlignCenter);
        step_->setTextFormat(Qt::PlainText);
        // The step's line keeps its room whatever it says, also while it says nothing, so a new
        // step changes the text and never the sheet's size.
        QSizePolicy stepPolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // A hidden widget normally gives up its room in the layout. Retaining it matters because
        // render hides this label whenever the step is empty.
        stepPolicy.setRetainSizeWhenHidden(true);
        step_->setSizePolicy(stepPolicy);
        step_->setFixedHeight(step_->fontMetrics().height());
        column->addWidget(step_);
        auto* note = caption(
            localizedText(
                "Large conversations can take a few minutes. Your messages are not changed."),
            page);
        note->setAlignment(Qt::AlignCenter);
        column->addWidget(note);
        cancelRunning_ = new QPushButton(localizedText("Cancel Export"), page);
        cancelRunning_->setObjectName(QStringLiteral("export.cancelRunning"));
        column->addWidget(cancelRunning_, 0, Qt::AlignCenter);
        // The same request as Escape during a run. render disables the button once cancelling has
        // been asked for, so it is not pressed twice.
        connect(cancelRunning_, &QPushButton::clicked, this, [this] { state_.cancelExport(); });
        pages_->addWidget(page);
    }

    void buildDone() {
        auto* page = new QWidget(pages_);
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(14);
        auto* title =
            new QLabel(QStringLiteral("\u2714 ") + localizedText("Export finished"), page);
        makeHeading(title);
        title->setStyleSheet(QStringLiteral("color: #2e7d32;"));
        column->addWidget(title);
        auto* grid = new QFormLayout();
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(6);
        doneMessages_ = new QLabel(page);
        donePages_ = new QLabel(page);
        doneAttachments_ = new QLabel(page);
        doneBates_ = new QLabel(page);
        // The range can be selected with the mouse, so that it can be copied into another
        // document.
        doneBates_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        doneFolder_ = new QLabel(page);
        // Made by hand for the same reason as the redactions label: an export without Bates
        // numbers hides both the label and the value.
        doneBatesLabel_ = new QLabel(localizedText("Bates range"), page);
        grid->addRow(localizedText("Messages"), doneMessages_);
        grid->addRow(localizedText("Pages"), donePages_);
        grid->addRow(localizedText("Attachments"), doneAttachments_);
        grid->addRow(doneBatesLabel_, doneBates_);
        grid->addRow(localizedText("Folder"), doneFolder_);
        column->addLayout(grid);
        missing_ = new WarningLabel(page);
        column->addWidget(missing_);
        // The button row is built here but added to the column last, after the explanation and the
        // stretch, which puts it at the bottom of the page.
        auto* buttons = new QHBoxLayout();
        buttons->addStretch(1);
        auto* show = new QPushButton(localizedText("Show in File Manager"), page);
        show->setObjectName(QStringLiteral("export.showInFinder"));
        show->setAutoDefault(false);
        auto* open = new QPushButton(localizedText("Open PDF"), page);
        open->setObjectName(QStringLiteral("export.openPDF"));
        open->setAutoDefault(false);
        missingWhy_ = caption(QString(), page);
        missingWhy_->setObjectName(QStringLiteral("export.missingExplanation"));
        column->addWidget(missingWhy_);
        // Left-over height goes below the content, not between its rows.
        column->addStretch(1);
        auto* done = new QPushButton(localizedText("Done"), page);
        done->setObjectName(QStringLiteral("export.done"));
        // Kept as a member so that render can make it the default button while this page is shown.
        done_ = done;
        buttons->addWidget(show);
        buttons->addWidget(open);
        buttons->addWidget(done);
        column->addLayout(buttons);
        connect(show, &QPushButton::clicked, this, [this] {
            // The summary is optional, so both buttons check it before they take the path of the
            // PDF from it.
            if (state_.summary())
                showInFileManager(state_.summary()->pdfURL);
        });
        connect(open, &QPushButton::clicked, this, [this] {
            if (state_.summary())
                openFile(state_.summary()->pdfURL);
        });
        connect(done, &QPushButton::clicked, this, &QDialog::accept);
        pages_->addWidget(page);
    }

    void buildFailed() {
        // The failed page follows the done page's layout: content at the top, a stretch, then the
        // buttons. Its text is set by render from state_.failure().
        auto* page = new QWidget(pages_);
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(14);
        auto* title = new WarningLabel(page);
        title->setText(localizedText("The export did not finish"));
        column->addWidget(title);
        failure_ = new QLabel(page);
        failure_->setWordWrap(true);
        // A failure text may hold file names or messages from elsewhere, so it is shown literally,
        // and it can be selected to be passed on.
        failure_->setTextFormat(Qt::PlainText);
        failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(failure_);
        // Takes the bare address out of a link: the first section drops everything up to the first
        // colon, the second drops a query. "scheme:address?query" gives "address"; without a
        // question mark the whole rest is kept.
        const QString supportMail =
            HelpAddresses::support().section(QLatin1Char(':'), 1).section(QLatin1Char('?'), 0, 0);
        column->addWidget(
            caption(localizedText("Nothing was changed in your messages or backups. You can try "
                                  "again, or email %@.",
                                  {ss(supportMail)}),
                    page));
        auto* buttons = new QHBoxLayout();
        buttons->addStretch(1);
        auto* back = new QPushButton(localizedText("Back"), page);
        back->setAutoDefault(false);
        column->addStretch(1);
        auto* close = new QPushButton(localizedText("Close"), page);
        close->setObjectName(QStringLiteral("export.failedClose"));
        failedClose_ = close;
        buttons->addWidget(back);
        buttons->addWidget(close);
        column->addLayout(buttons);
        // Back returns to the form within the same sheet and the same state object, while Close
        // ends the dialog.
        connect(back, &QPushButton::clicked, this,
                [this] { state_.setPhase(ExportSheetState::Phase::form); });
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
        pages_->addWidget(page);
    }

    // Opens the folder picker without blocking: open() returns at once and the choice arrives
    // through fileSelected, if there is one. Cancelling the picker sends no such signal, so the
    // destination stays as it was.
    void chooseFolder() {
        auto* dialog =
            new QFileDialog(this, localizedText("Choose\u2026"), qs(state_.destinationPath()));
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        // The picker deletes itself when it closes, so each click makes a new one and no pointer
        // to it is kept.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<ExportSheet> self(this);
        connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& folder) {
            if (!self || folder.isEmpty())
                return;
            // The path is stored first because checkDestination reads it from the state and later
            // compares its answer with it.
            self->state_.setDestinationPath(ss(folder));
            self->checkDestination();
        });
        dialog->open();
    }

    void checkDestination() {
        // The probe may meet a slow mount: it runs off the window's thread and reports back only
        // while the sheet is still open and the folder unchanged.
        QPointer<ExportSheet> self(this);
        // A copy of the path as it was when the check began. If the user picks folder A and then
        // folder B, the answer for A finds B in the state and is dropped, in whichever order the
        // two checks finish. The guarded pointer merely travels through the worker thread; it is
        // looked into on the window's thread.
        const std::string folder = state_.destinationPath();
        DestinationCheck::probeLater(folder, [self, folder](DestinationCheck::Verdict verdict) {
            if (!self || self->state_.destinationPath() != folder)
                return;
            self->destinationVerdict_ = verdict;
            self->render();
        });
    }

    // Brings all four pages in line with the state and the model, then fits the window to the page
    // shown. It runs after any change and may run many times in a row, so each step must be
    // harmless to repeat: it must not disturb what the user is typing, nor send values back as if
    // they were edits.
    void render() {
        using Phase = ExportSheetState::Phase;
        const Phase phase = state_.phase();
        const int page = phase == Phase::form      ? 0
                         : phase == Phase::running ? 1
                         : phase == Phase::done    ? 2
                                                   : 3;
        // A stacked widget already stands at index 0 when its first page is added, so on the first
        // render the form would look unchanged. The flag makes that first pass go through the loop
        // below as well, which disables the three hidden pages and takes their sizes out of the
        // measure.
        const bool pageChanged = pages_->currentIndex() != page || !shownOnce_;
        if (pageChanged) {
            shownOnce_ = true;
            pages_->setCurrentIndex(page);
            // The sheet fits the page shown, not the tallest page. The hidden pages are disabled
            // too: the screen reader still lists their buttons, and a hidden Export pressed
            // through it would start another export from the done view.
            for (int i = 0; i < pages_->count(); ++i) {
                pages_->widget(i)->setSizePolicy(
                    i == page ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                    i == page ? QSizePolicy::Preferred : QSizePolicy::Ignored);
                pages_->widget(i)->setEnabled(i == page);
            }
        }
        // One default button per view: Export on the form, Done and Close after the run.
        start_->setDefault(phase == Phase::form);
        done_->setDefault(phase == Phase::done);
        failedClose_->setDefault(phase == Phase::failed);
        title_->setText(qs(state_.title()));
        title_->setToolTip(qs(state_.title()));
        notice_->setVisible(state_.notice().has_value());
        // The mark in front is added here, not by the state. The same pattern returns below for
        // other optional texts: hidden and emptied when there is nothing to say.
        notice_->setText(state_.notice() ? QStringLiteral("\u24d8 ") + qs(*state_.notice())
                                         : QString());
        scopeHeadline_->setText(qs(state_.scopeHeadline()));
        const auto detail = state_.scopeDetail();
        scopeDetail_->setVisible(detail.has_value());
        scopeDetail_->setText(detail ? qs(*detail) : QString());
        const auto switchText = state_.scopeSwitch();
        scopeSwitch_->setVisible(switchText.has_value());
        scopeSwitch_->setText(switchText ? qs(*switchText) : QString());
        readFrom_->setText(qs(model_.readSourcesText()));
        const auto warnings = model_.sourceWarnings();
        warnings_->setVisible(!warnings.empty());
        // Each warning becomes a line with its own mark, and one closing line without a mark
        // follows if there was at least one. Two warnings give three lines; none gives an empty
        // text in a hidden label.
        QStringList lines;
        for (const auto& line : warnings)
            lines << QStringLiteral("\u26a0 ") + qs(line);
        if (!warnings.empty())
            lines << qs(localized("The export notes this on its verification page."));
        warnings_->setText(lines.join(QLatin1Char('\n')));
        redactionsLabel_->setVisible(state_.showsRedactionsRow());
        redactionsRow_->setVisible(state_.showsRedactionsRow());
        redactions_->setText(qs(state_.redactionSummary()));
        const auto redactionProblem = state_.redactionProblemNote();
        redactionProblem_->setVisible(redactionProblem.has_value());
        if (redactionProblem)
            redactionProblem_->setText(qs(*redactionProblem));
        // The form shows just the name of the folder to save room, and the tooltip gives the path.
        destination_->setText(qs(ExportSheetState::folderName(state_.destinationPath())));
        destination_->setToolTip(qs(fileNameInWrittenOrder(state_.destinationPath())));
        // There is no note for the verdict "local", so the block disappears again when a new check
        // finds that the chosen folder does not sync.
        const auto destinationNote = DestinationCheck::warning(destinationVerdict_);
        destinationBlock_->setVisible(destinationNote.has_value());
        if (destinationNote)
            destinationWarning_->setText(qs(*destinationNote));

        // QLineEdit::setText moves the caret to the end and drops the selection and the undo
        // history. Since typing a letter leads back to this render, writing an equal text would
        // throw the caret to the end after each letter typed in the middle of a word.
        auto setText = [](QLineEdit* field, const std::string& text) {
            if (field->text() != qs(text))
                field->setText(qs(text));
        };
        setText(exhibitLabel_, state_.exhibitLabel);
        setText(caseName_, state_.caseName);
        setText(preparedBy_, state_.preparedBy());
        setText(prefix_, state_.batesPrefix());
        const auto lastLabel = state_.lastLabelNote();
        lastLabel_->setVisible(lastLabel.has_value());
        lastLabel_->setText(lastLabel ? qs(*lastLabel) : QString());
        const auto useCase = state_.lastCaseNameButton();
        useCase_->setVisible(useCase.has_value());
        useCase_->setText(useCase ? qs(*useCase) : QString());
        // Without a start text the label and the row go together, spin box included, so no start
        // can be entered then.
        const auto startText = state_.batesStartText();
        batesStartLabel_->setVisible(startText.has_value());
        batesStartRow_->setVisible(startText.has_value());
        batesStartText_->setText(startText ? qs(*startText) : QString());
        {
            // setValue sends valueChanged, whose handler writes to the state and calls render
            // again. Blocked, the value goes one way here, from the state to the box. The blocker
            // ends with this small scope, so the user's next change is heard.
            const QSignalBlocker block(batesStart_);
            batesStart_->setValue(static_cast<int>(state_.batesStart));
        }
        const auto prefixCut = state_.batesPrefixCutNote();
        prefixCut_->setVisible(prefixCut.has_value());
        if (prefixCut)
            prefixCut_->setText(qs(*prefixCut));
        // The note is a text with a flag: true shows it as a warning, false as a quiet caption.
        // Both labels get the text but at most one is visible, and without a note neither is.
        const auto note = state_.batesNote();
        batesWarning_->setVisible(note && note->second);
        batesNote_->setVisible(note && !note->second);
        if (note) {
            batesWarning_->setText(qs(note->first));
            batesNote_->setText(qs(note->first));
        }
        {
            // setChecked and setCurrentIndex would call the setters connected to these four
            // widgets and so change the state in the middle of showing it. The blockers last for
            // this scope.
            const QSignalBlocker a(cover_), b(calls_), c(appendix_), d(paper_);
            cover_->setChecked(state_.includeCover());
            calls_->setChecked(state_.includeCalls());
            appendix_->setChecked(state_.includeTextAppendix());
            paper_->setCurrentIndex(state_.paperSize() == "usLetter" ? 0 : 1);
        }
        zone_->setZone(qs(model_.timeZoneID()));
        const auto mismatch = model_.importZoneMismatch();
        zoneNote_->setVisible(mismatch.has_value());
        if (mismatch) {
            // The same zone is named in the sentence and on the button beside it, so the user sees
            // what the click will set.
            zoneNoteText_->setText(qs(localized("This chat's times were read as %@. The exhibit "
                                                "also shows each time as the file wrote it.",
                                                {*mismatch})));
            useZone_->setText(qs(localized("Use %@", {*mismatch})));
        }
        start_->setEnabled(state_.canExport());

        // Both figures are cut off, not rounded: a progress of 0.375 sets the bar to 375 of 1000
        // and is described as 37 percent. The description is needed because the bar itself shows
        // no text.
        progress_->setValue(static_cast<int>(state_.progress() * 1000));
        progress_->setAccessibleDescription(qs(
            localized("%@ percent", {std::to_string(static_cast<int>(state_.progress() * 100))})));
        step_->setVisible(!state_.step().empty());
        step_->setText(qs(state_.step()));
        // Enabled while an export runs that has not been asked to stop; after the request the
        // button stays visible but grey.
        cancelRunning_->setEnabled(state_.isRunning() && !state_.cancelRequested());

        // Before a run has finished there is no summary, and the labels of the done page keep what
        // they had; that page is hidden at that time.
        if (const auto& summary = state_.summary()) {
            doneMessages_->setText(qs(formattedCount(summary->messageCount)));
            donePages_->setText(qs(formattedCount(summary->pageCount)));
            doneAttachments_->setText(qs(formattedCount(summary->attachmentCount)));
            doneBatesLabel_->setVisible(summary->batesRange.has_value());
            doneBates_->setVisible(summary->batesRange.has_value());
            doneBates_->setText(qs(summary->batesRange.value_or("")));
            // The last component of the folder's path, passed through the helper that the
            // destination's tooltip uses too.
            doneFolder_->setText(
                qs(fileNameInWrittenOrder(summary->folderURL.filename().string())));
            const std::string missing = state_.missingAttachmentsText();
            missing_->setVisible(!missing.empty());
            missing_->setText(qs(missing));
            // The explanation is asked for only when attachments are missing, so it cannot stand
            // on the page without the warning it explains.
            const std::string why =
                missing.empty() ? std::string() : state_.missingAttachmentsExplanation();
            missingWhy_->setVisible(!why.empty());
            missingWhy_->setText(qs(why));
        }
        failure_->setText(qs(state_.failure()));
        if (pageChanged) {
            // A hidden page's new size policy reaches no layout by itself: the pages are measured
            // again, so the sheet's smallest size is the shown page's before it takes its size.
            pages_->updateGeometry();
            // Applies the new measure now instead of at the next pass of the event loop, because
            // the size is worked out from it further down in this same call.
            layout()->activate();
        }
        if (phase == Phase::form) {
            // The form's size comes from the layout as it stands, with the scroll area's limits in
            // it; the exact measuring below is for the three run views.
            adjustSize();
            return;
        }
        // A run's view takes the height of what it shows. It is measured on its own: the stack
        // measures the height for a width over every page, the hidden form too, and a sheet sized
        // that way first (adjustSize) would jump to the form's height and back at every progress
        // report. The smallest height is measured again for the texts now shown, and the window
        // is resized only when its height changes, which progress never does.
        layout()->invalidate();
        layout()->activate();
        QWidget* shown = pages_->currentWidget();
        // Pages with wrapped texts need a height that depends on the width, so they are measured
        // at the sheet's width; a page without such texts gives its plain size hint. The window's
        // minimum is the lower bound: a page that needs 300 under a minimum of 340 gets 340.
        // Without it the wanted height could differ from the real one at every call.
        const int height = std::max(shown->hasHeightForWidth() ? shown->heightForWidth(width())
                                                               : shown->sizeHint().height(),
                                    minimumHeight());
        if (height != this->height())
            resize(width(), height);
    }

    // Held by reference, so the model must outlive the sheet.
    AppModel& model_;
    // The sheet's own copy of the state, made with it and gone with it. Its onChange hook captures
    // the sheet, which is sound because the state is a member.
    ExportSheetState state_;
    // Starts as local, so no cloud warning shows until the first check answers. checkDestination
    // is the one place that changes it.
    DestinationCheck::Verdict destinationVerdict_ = DestinationCheck::Verdict::local;
    // Holds the four pages in the order the constructor builds them; render relies on those
    // positions.
    QStackedWidget* pages_;
    ElidedLabel* title_;
    QLabel* notice_;
    QLabel* scopeHeadline_;
    QLabel* scopeDetail_;
    QPushButton* scopeSwitch_;
    ElidedLabel* readFrom_;
    QLabel* warnings_;
    QLabel* redactionsLabel_;
    QWidget* redactionsRow_;
    QLabel* redactions_;
    WarningLabel* redactionProblem_;
    ElidedLabel* destination_;
    QWidget* destinationBlock_;
    WarningLabel* destinationWarning_;
    QLineEdit* exhibitLabel_;
    QLabel* lastLabel_;
    QLineEdit* caseName_;
    QPushButton* useCase_;
    QLineEdit* preparedBy_;
    QLineEdit* prefix_;
    QLabel* batesStartLabel_;
    // The container of the start text and the spin box, not a form row as such: the label beside
    // it has to be hidden separately.
    QWidget* batesStartRow_;
    QLabel* batesStartText_;
    QSpinBox* batesStart_;
    WarningLabel* prefixCut_;
    WarningLabel* batesWarning_;
    QLabel* batesNote_;
    QCheckBox* cover_;
    QCheckBox* calls_;
    QCheckBox* appendix_;
    QComboBox* paper_;
    TimeZonePicker* zone_;
    QWidget* zoneNote_;
    QLabel* zoneNoteText_;
    QPushButton* useZone_;
    QPushButton* start_;
    QProgressBar* progress_;
    QLabel* step_;
    QPushButton* cancelRunning_;
    QLabel* doneMessages_;
    QLabel* donePages_;
    QLabel* doneAttachments_;
    QLabel* doneBatesLabel_;
    QLabel* doneBates_;
    QLabel* doneFolder_;
    WarningLabel* missing_;
    QLabel* missingWhy_;
    QPushButton* done_;
    QPushButton* failedClose_;
    // False until the first render has set up the pages, whichever phase that render finds.
    bool shownOnce_ = false;
    QLabel* failure_;
};

} // namespace

// The class is private to this file, so callers handle the sheet as a QDialog. It is returned
// without being shown; the parent deletes it, and with a null parent the caller has to.
QDialog* makeExportSheet(AppModel& model, QWidget* parent) {
    return new ExportSheet(model, parent);
}

} // namespace vellumark
