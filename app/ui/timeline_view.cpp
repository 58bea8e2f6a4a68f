// The timeline column's widgets; every text and visibility comes from the timeline presenter.
#include "app/ui/timeline_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/model/text_helpers.h"
#include "app/ui/message_list.h"
#include "app/ui/thumbnail_loader.h"
#include "app/ui/timeline_presenter.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace {

// A plain QWidget paints no background unless autoFillBackground is on, so the colour goes into a
// copy of the palette's Window role and the fill is switched on. The padding sits on the widget's
// own contents margins, which is why the layouts put into these bars set theirs to zero; otherwise
// the two would add up.
QWidget* bar(QWidget* parent, QColor background, int vertical = 8) {
    auto* widget = new QWidget(parent);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    widget->setPalette(palette);
    widget->setContentsMargins(14, vertical, 14, vertical);
    return widget;
}

// Scales the widget's current font instead of naming a size, so it follows the user's setting: 10
// pt becomes 8.5 pt. It needs a font sized in points, because pointSizeF() is -1 for one sized in
// pixels.
QFont captionFont(const QWidget* widget) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

} // namespace

// Builds every widget once, then wires the model's signals, and fills the widgets last. Nothing is
// created or destroyed later: refresh() only sets texts and visibility from the model. The model
// is held by reference and must outlive the view.
TimelineView::TimelineView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    // refresh() casts layout() back to QStackedLayout, so the view's top-level layout has to stay
    // of this type.
    auto* stack = new QStackedLayout(this);
    choose_ = new UnavailableView(this);
    choose_->show(localized("Choose a Conversation"), "text.bubble",
                  localized("Pick a conversation to see its messages and export them."), {});
    content_ = new QWidget(this);
    stack->addWidget(choose_);
    stack->addWidget(content_);

    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    warnings_ = new WarningBanner(content_);
    column->addWidget(warnings_);

    // Stays while the problem lasts: redactions on screen that are not in their file are lost
    // on quitting, and an export made after a restart would print what the user hid.
    redactionProblemBar_ = bar(content_, QColor(255, 243, 196));
    redactionProblemBar_->setObjectName(QStringLiteral("timeline.redactionProblem"));
    {
        // Starts from the bar's own palette so the background set by bar() survives. The dark text
        // colour is fixed because the pale background is fixed too; a dark theme's light text
        // would be hard to read on it. The label inside inherits it.
        QPalette palette = redactionProblemBar_->palette();
        palette.setColor(QPalette::WindowText, QColor(40, 32, 0));
        redactionProblemBar_->setPalette(palette);
        auto* layout = new QHBoxLayout(redactionProblemBar_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        redactionProblem_ = new WarningLabel(redactionProblemBar_);
        redactionProblem_->label()->setObjectName(QStringLiteral("timeline.redactionProblem.text"));
        retrySave_ = new QPushButton(localizedText("Try Again"), redactionProblemBar_);
        retrySave_->setObjectName(QStringLiteral("timeline.redactionProblem.retry"));
        dismissProblem_ = new QPushButton(localizedText("Dismiss"), redactionProblemBar_);
        dismissProblem_->setObjectName(QStringLiteral("timeline.redactionProblem.dismiss"));
        // Stretch 1 gives the text all spare width, and the buttons stay at the top when a long
        // message wraps over several lines.
        layout->addWidget(redactionProblem_, 1);
        layout->addWidget(retrySave_, 0, Qt::AlignTop);
        layout->addWidget(dismissProblem_, 0, Qt::AlignTop);
        connect(retrySave_, &QPushButton::clicked, this,
                [this] { model_.retrySavingRedactions(); });
        connect(dismissProblem_, &QPushButton::clicked, this,
                [this] { model_.dismissRedactionProblem(); });
    }
    column->addWidget(redactionProblemBar_);

    // darker(104) divides the colour's brightness by 1.04, so a brightness of 240 becomes about
    // 231, just enough to set the bars apart from the window.
    const QColor barColor = palette().color(QPalette::Window).darker(104);
    pickBar_ = bar(content_, barColor);
    {
        auto* layout = new QVBoxLayout(pickBar_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        pickText_ = new QLabel(pickBar_);
        pickText_->setWordWrap(true);
        layout->addWidget(pickText_);
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        context_ = new QSpinBox(pickBar_);
        // The box clamps whatever it is given to 0 through 20, including values that refresh()
        // copies in from the model.
        context_->setRange(0, 20);
        context_->setObjectName(QStringLiteral("pick.context"));
        context_->setAccessibleName(localizedText("Context messages"));
        contextLabel_ = new QLabel(pickBar_);
        row->addWidget(context_);
        row->addWidget(contextLabel_);
        row->addStretch(1);
        clear_ = new QPushButton(localizedText("Clear"), pickBar_);
        clear_->setObjectName(QStringLiteral("pick.clear"));
        auto* done = new QPushButton(localizedText("Done"), pickBar_);
        done->setObjectName(QStringLiteral("pick.done"));
        row->addWidget(clear_);
        row->addWidget(done);
        layout->addLayout(row);
        // refresh() also writes to this box, and that fires valueChanged as a user's edit does.
        // The comparison stops the echo: when the model already holds 3 and refresh() sets 3,
        // nothing is sent back. Only a value the model does not have yet reaches setContext().
        connect(context_, &QSpinBox::valueChanged, this, [this](int value) {
            if (value != model_.context())
                model_.setContext(value);
        });
        connect(clear_, &QPushButton::clicked, this, [this] { clearPicks(model_); });
        // Goes through setPicking() and not straight to setIsPicking(false), so that leaving with
        // picks in place asks first.
        connect(done, &QPushButton::clicked, this, [this] { setPicking(model_, false); });
    }
    column->addWidget(pickBar_);

    // Alpha 31 of 255 is about 12 %, so the window colour shows through the orange tint.
    excerptBar_ = bar(content_, QColor(255, 149, 0, 31));
    {
        auto* layout = new QHBoxLayout(excerptBar_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        auto* icon = new QLabel(excerptBar_);
        icon->setPixmap(symbolIcon("text.badge.checkmark").pixmap(16, 16));
        excerptText_ = new QLabel(excerptBar_);
        excerptText_->setWordWrap(true);
        QFont medium = excerptText_->font();
        medium.setWeight(QFont::Medium);
        excerptText_->setFont(medium);
        auto* edit = new QPushButton(localizedText("Edit Picks"), excerptBar_);
        edit->setObjectName(QStringLiteral("excerpt.edit"));
        auto* clear = new QPushButton(localizedText("Clear Excerpt"), excerptBar_);
        clear->setObjectName(QStringLiteral("excerpt.clear"));
        layout->addWidget(icon);
        layout->addWidget(excerptText_, 1);
        layout->addWidget(edit);
        layout->addWidget(clear);
        // Turning picking on needs no question, as the picks are kept. Once the model reports the
        // change, refresh() swaps this bar for the pick bar.
        connect(edit, &QPushButton::clicked, this, [this] { model_.setIsPicking(true); });
        connect(clear, &QPushButton::clicked, this, [this] { clearPicks(model_); });
    }
    column->addWidget(excerptBar_);

    droppedBar_ = bar(content_, barColor, 5);
    {
        auto* layout = new QHBoxLayout(droppedBar_);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(droppedBar_);
        icon->setPixmap(symbolIcon("info.circle").pixmap(14, 14));
        droppedText_ = new QLabel(droppedBar_);
        droppedText_->setFont(captionFont(droppedText_));
        droppedText_->setWordWrap(true);
        layout->addWidget(icon);
        layout->addWidget(droppedText_, 1);
    }
    column->addWidget(droppedBar_);

    auto* listArea = new QWidget(content_);
    auto* listStack = new QStackedLayout(listArea);
    // StackAll keeps both widgets visible over the same area, so the overlay can lie on top of the
    // list. The default mode would show only one of them at a time.
    listStack->setStackingMode(QStackedLayout::StackAll);
    // The row model and the thumbnail loader are passed to the list by reference, so both have to
    // exist before it is constructed.
    rows_ = new MessageListModel(model_, this);
    thumbnails_ = new ThumbnailLoader(model_.library(), QSize(140, 105), this);
    list_ = new MessageListView(model_, *rows_, *thumbnails_, listArea);
    overlay_ = new UnavailableView(listArea);
    listStack->addWidget(overlay_);
    listStack->addWidget(list_);
    column->addWidget(listArea, 1);
    // A finished thumbnail only needs a repaint, not new rows. The viewport is the connection's
    // context object, so the connection ends when the viewport is destroyed.
    connect(thumbnails_, &ThumbnailLoader::thumbnailReady, list_->viewport(),
            [this] { list_->viewport()->update(); });

    auto* status = bar(content_, barColor, 5);
    status->setContentsMargins(12, 5, 12, 5);
    {
        auto* layout = new QHBoxLayout(status);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        statusCount_ = new QLabel(status);
        statusCount_->setObjectName(QStringLiteral("timeline.status.count"));
        statusRange_ = new QLabel(status);
        statusRange_->setObjectName(QStringLiteral("timeline.status.range"));
        statusRedacted_ = new QPushButton(status);
        statusRedacted_->setObjectName(QStringLiteral("timeline.status.redacted"));
        statusRedacted_->setFlat(true);
        statusRedacted_->setCursor(Qt::PointingHandCursor);
        statusRedacted_->setToolTip(localizedText("Show and remove redactions"));
        statusRedacted_->setStyleSheet(
            QStringLiteral("QPushButton { border: none; padding: 0; color: palette(link); }"));
        statusSources_ = new QLabel(status);
        statusBusy_ = new QProgressBar(status);
        // A range of 0 to 0 turns the bar into a busy indicator with no percentage, since the
        // status carries only a yes or no.
        statusBusy_->setRange(0, 0);
        statusBusy_->setFixedSize(40, 8);
        statusBusy_->setTextVisible(false);
        // The element type is spelled out because labels and a button have no common type the
        // compiler could deduce. The order here is also the order on screen. The button's text
        // colour comes from its style sheet instead of the muted role.
        for (QWidget* widget : std::initializer_list<QWidget*>{statusCount_, statusRange_,
                                                               statusRedacted_, statusSources_}) {
            widget->setFont(captionFont(widget));
            widget->setForegroundRole(QPalette::PlaceholderText);
            layout->addWidget(widget);
        }
        layout->addWidget(statusBusy_);
        layout->addStretch(1);
        connect(statusRedacted_, &QPushButton::clicked, this,
                [this] { model_.setShowRedactionList(true); });
    }
    column->addWidget(status);

    // The braced list deduces one element type, so every signal in it must have the same
    // signature; one with other parameters needs its own connect. A single user action may fire
    // several of these and run refresh() each time, which stays affordable because rebuildList()
    // skips rows that are up to date.
    for (auto signal :
         {&AppModel::messagesChanged, &AppModel::isLoadingMessagesChanged,
          &AppModel::messagesErrorChanged, &AppModel::droppedPickCountChanged,
          &AppModel::isPickingChanged, &AppModel::pickedChanged, &AppModel::excerptChanged,
          &AppModel::contextChanged, &AppModel::effectiveRedactionsChanged,
          &AppModel::redactionsChanged, &AppModel::dateRangeChanged,
          &AppModel::selectedConversationIDChanged, &AppModel::sidebarSelectionChanged,
          &AppModel::listVersionChanged, &AppModel::timeZoneIDChanged})
        connect(&model_, signal, this, &TimelineView::refresh);
    connect(&model_, &AppModel::libraryChanged, this, &TimelineView::refresh);
    connect(&model_, &AppModel::redactionProblemChanged, this, [this] {
        showRedactionProblem();
        // Said aloud when it happens: the bar appears above the list the user is working in.
        if (const auto& problem = model_.redactionProblem())
            announce(qs(*problem));
    });
    // Shows a problem that already exists when the view is built, without announcing it; only a
    // later change is spoken.
    showRedactionProblem();
    // Changed targets affect only how rows are drawn, so a repaint is enough and refresh() is not
    // run.
    connect(&model_, &AppModel::targetsChanged, list_->viewport(),
            [this] { list_->viewport()->update(); });
    refresh();
}

TimelineView::~TimelineView() = default;

// Turning picking off is immediate only when nothing is picked. With three picks, say, this just
// raises the model's confirmation flag and returns with picking still on, so a caller must not
// assume the mode has changed.
void TimelineView::setPicking(AppModel& model, bool on) {
    if (on) {
        model.setIsPicking(true);
        return;
    }
    if (!model.picked().empty()) {
        model.setConfirmLeavePicking(true);
        return;
    }
    model.setIsPicking(false);
}

// The picks are emptied first, because the two recomputations take no arguments and work from what
// the model holds at that moment; run earlier, they would still see the old picks. Picking mode
// itself is left as it is.
void TimelineView::clearPicks(AppModel& model) {
    model.setPicked({});
    model.recomputeExcerpt();
    model.recomputeTargets();
}

// Rebuilds the rows only when the conversation or the model's list version differs from the last
// build, so refresh() can call it on every signal.
void TimelineView::rebuildList() {
    const std::string conversation = model_.selectedConversationID().value_or("");
    const bool newConversation = conversation != builtConversation_;
    if (!newConversation && builtVersion_ == model_.listVersion())
        return;
    builtVersion_ = model_.listVersion();
    builtConversation_ = conversation;
    // The same messages with new marks keep their measured heights as estimates.
    const bool sameRows = !newConversation && builtMessages_ == &model_.messages() &&
                          builtCount_ == model_.messages().size();
    // sameRows has to be worked out before this point, since the fields it compares are
    // overwritten just below. The stored address serves only for comparison and is not read
    // through. If the version goes from 7 to 8 with the same 500 messages in the same container,
    // sameRows is true; one more message makes it false.
    rows_->rebuild();
    builtMessages_ = &model_.messages();
    builtCount_ = model_.messages().size();
    // The view is told only after the row model is new. Scrolling to the top is kept for a change
    // of conversation, so a new mark in the open one does not ask for a jump.
    list_->rowsRebuilt(sameRows);
    if (newConversation)
        list_->scrollToTop();
}

// Dismiss is offered only when no redactions are waiting to be saved, so a warning about unsaved
// ones cannot be closed from the bar. Without a problem the bar is hidden and its old text stays
// in place unseen.
void TimelineView::showRedactionProblem() {
    const auto& problem = model_.redactionProblem();
    redactionProblemBar_->setVisible(problem.has_value());
    if (!problem)
        return;
    redactionProblem_->setText(qs(*problem));
    retrySave_->setVisible(model_.canRetrySavingRedactions());
    dismissProblem_->setVisible(!model_.redactionsUnsaved());
}

// Reads everything afresh from the model, whichever signal fired, so it can run at any time and
// repeatedly. Without a conversation it only switches to the placeholder page and leaves the
// hidden widgets as they were.
void TimelineView::refresh() {
    const auto conversation = model_.selectedConversation();
    auto* stack = static_cast<QStackedLayout*>(layout());
    // The cast gives both branches of the conditional one pointer type, as the two widgets'
    // classes differ.
    stack->setCurrentWidget(conversation ? content_ : static_cast<QWidget*>(choose_));
    if (!conversation)
        return;

    const auto warnings = model_.sourceWarnings();
    warnings_->setVisible(!warnings.empty());
    if (!warnings.empty())
        warnings_->setLines(warnings, localized("The export notes this on its verification page."));

    const auto pickedCount = static_cast<std::int64_t>(model_.picked().size());
    const auto loaded = static_cast<std::int64_t>(model_.messages().size());
    // The pick bar and the excerpt bar never show together. While picking, the pick bar shows even
    // with 0 picks; outside picking, 3 picks show the excerpt bar and 0 show neither.
    pickBar_->setVisible(model_.isPicking());
    excerptBar_->setVisible(!model_.isPicking() && pickedCount > 0);
    pickText_->setText(
        QStringLiteral("\u2611 ") +
        qs(TimelinePresenter::pickBarText(pickedCount, model_.excerptCount(), loaded)));
    if (context_->value() != model_.context())
        context_->setValue(static_cast<int>(model_.context()));
    contextLabel_->setText(qs(TimelinePresenter::contextLabel(model_.context())));
    context_->setAccessibleDescription(qs(
        localized("%@ before and after each picked message", {std::to_string(model_.context())})));
    clear_->setEnabled(pickedCount > 0);
    excerptText_->setText(qs(TimelinePresenter::excerptBarText(pickedCount, model_.context(),
                                                               model_.excerptCount(), loaded)));
    const auto dropped = TimelinePresenter::droppedPicksText(model_.droppedPickCount());
    droppedBar_->setVisible(dropped.has_value());
    if (dropped)
        droppedText_->setText(qs(*dropped));

    // The repaint follows unconditionally because rebuildList() may return early, while picks or
    // other marks drawn on the rows may still have changed.
    rebuildList();
    list_->viewport()->update();

    // The overlay shares its area with the list, so it is raised each time it is needed and hidden
    // when there is nothing to say. The default branch serves both the failed and the empty kind,
    // whose texts and symbol come ready from the presenter.
    const auto overlay =
        TimelinePresenter::loadOverlay(model_.isLoadingMessages(), !model_.messages().empty(),
                                       model_.messagesError(), model_.useDateRange());
    switch (overlay.kind) {
    case TimelinePresenter::OverlayKind::none:
        overlay_->hide();
        break;
    case TimelinePresenter::OverlayKind::loading:
        overlay_->showProgress(overlay.title);
        overlay_->raise();
        break;
    default:
        overlay_->show(overlay.title, overlay.symbol, overlay.description, {});
        overlay_->raise();
        break;
    }

    const auto status = TimelinePresenter::statusBar(model_);
    statusCount_->setText(qs(status.count));
    // The screen reader text is read without a check of its own, here and for the redactions
    // below, so the presenter must set each pair together.
    statusRange_->setVisible(status.range.has_value());
    if (status.range) {
        statusRange_->setText(qs(*status.range));
        statusRange_->setAccessibleName(qs(*status.rangeAccessibility));
    }
    statusRedacted_->setVisible(status.redactions.has_value());
    if (status.redactions) {
        statusRedacted_->setText(qs(*status.redactions));
        statusRedacted_->setAccessibleName(qs(*status.redactionsAccessibility));
    }
    // Measured with the label's own reduced font, so the cut matches what is drawn. Text wider
    // than 360 pixels loses its middle and keeps both ends; the tooltip holds it in full.
    const QFontMetrics metrics(statusSources_->font());
    statusSources_->setText(metrics.elidedText(qs(status.sources), Qt::ElideMiddle, 360));
    statusSources_->setToolTip(qs(status.sources));
    statusBusy_->setVisible(status.busy);
}

} // namespace vellumark
