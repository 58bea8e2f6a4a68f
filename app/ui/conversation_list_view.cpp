// The conversation list widget: rows painted from the presenter's values, selection written to
// the model, and the empty states laid over the list.
#include "app/ui/conversation_list_view.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace {

// Shows the model's filtered conversations as painted rows, with a search field above and an empty
// state over the list. Data flows one way: a signal from the model calls reload(), which has the
// presenter build the rows, hands them to the rows model, restores the selection and then chooses
// the empty state. The user's typing and row choices go to the model, whose signals bring the
// result back. The syncing_ flag marks selection changes made by the view itself, so it must be
// set around each of them.
enum Role { idRole = Qt::UserRole + 1 };

// The font must be sized in points, since Qt reports -1 for one sized in pixels. Bold is written
// either way, so a caption is not bold even when the base font is.
QFont scaled(QFont font, double factor, bool bold = false) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

} // namespace

void ConversationRowsModel::setRows(std::vector<ConversationListPresenter::RowPresentation> rows) {
    // A reset drops the view's selection and current row, so equal rows are left alone. After a
    // real reset the caller has to select the row again, as reload() does.
    if (rows == rows_)
        return;
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int ConversationRowsModel::rowCount(const QModelIndex& parent) const {
    // A list has no children under its rows, so a valid parent has to answer 0.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ConversationRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return qs(row.title);
    case idRole:
        return qs(row.id);
    // Reads as, for example, "Ann, 3 May 2024, 12 messages, WhatsApp, Mac". The plain title and
    // participants are used, without the isolation applied to the drawn text.
    case Qt::AccessibleTextRole: {
        QString text = qs(row.title);
        if (row.dateText)
            text += QStringLiteral(", ") + qs(*row.dateText);
        if (row.participantsLine)
            text += QStringLiteral(", ") + qs(*row.participantsLine);
        text += QStringLiteral(", ") + qs(row.countText) + QStringLiteral(", ") + qs(row.service);
        if (!row.sourceNames.empty())
            text += QStringLiteral(", ") + qs(row.sourceNames);
        return text;
    }
    case Qt::ToolTipRole:
        return qs(row.title);
    default:
        return {};
    }
}

void ConversationRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    // The cast is unchecked: the delegate works only on a view whose model is
    // ConversationRowsModel itself, not a proxy over it.
    const auto* model = static_cast<const ConversationRowsModel*>(index.model());
    const auto& row = model->rows()[static_cast<std::size_t>(index.row())];
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // initStyleOption has just filled in the display text. Clearing it leaves the style to draw
    // the background and selection, with the lines painted by hand below.
    background.text.clear();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter);

    const bool selected = option.state & QStyle::State_Selected;
    const QColor primary =
        option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // Derived from the primary colour, so the dimmer text also follows the highlight on a selected
    // row.
    QColor secondary = primary;
    secondary.setAlphaF(0.65);
    // The two vertical margins of 6 are the 12 in sizeHint; change them together.
    const QRect area = option.rect.adjusted(10, 6, -10, -6);
    const QFont headline = scaled(option.font, 1.0, true);
    const QFont caption = scaled(option.font, 0.85);
    const QFontMetrics headlineMetrics(headline);
    const QFontMetrics captionMetrics(caption);

    painter->save();
    int y = area.top();
    int dateWidth = 0;
    if (row.dateText) {
        painter->setFont(caption);
        painter->setPen(secondary);
        // The date is measured first because the title gets what is left. In an area 300 wide, a
        // date of 70 leaves the title 300 - 70 - 6 = 224; without a date it has all 300.
        dateWidth = captionMetrics.horizontalAdvance(qs(*row.dateText));
        painter->drawText(QRect(area.right() - dateWidth, y, dateWidth, headlineMetrics.height()),
                          Qt::AlignRight | Qt::AlignVCenter, qs(*row.dateText));
    }
    painter->setFont(headline);
    painter->setPen(primary);
    const int titleWidth = area.width() - dateWidth - (dateWidth ? 6 : 0);
    painter->drawText(QRect(area.left(), y, titleWidth, headlineMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      headlineMetrics.elidedText(qs(row.shownTitle), Qt::ElideRight, titleWidth));
    y += headlineMetrics.height() + 3;
    painter->setFont(caption);
    painter->setPen(secondary);
    if (row.shownParticipants) {
        painter->drawText(
            QRect(area.left(), y, area.width(), captionMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            captionMetrics.elidedText(qs(*row.shownParticipants), Qt::ElideRight, area.width()));
        // Only a row with participants moves down here; otherwise the counts take this line's
        // place.
        y += captionMetrics.height() + 3;
    }
    QString counts = qs(row.countText) + QStringLiteral("  \u00b7  ") + qs(row.service);
    if (!row.sourceNames.empty())
        counts += QStringLiteral("  \u00b7  ") + isolatedName(qs(row.sourceNames));
    painter->drawText(QRect(area.left(), y, area.width(), captionMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(counts, Qt::ElideRight, area.width()));
    painter->restore();
}

// Must add up to the height paint() uses. With a headline of 18 and a caption of 14, a row with
// participants takes 12 + 18 + 2 * 17 = 64, and one without takes 12 + 18 + 17 = 47.
QSize ConversationRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    const auto* model = static_cast<const ConversationRowsModel*>(index.model());
    const auto& row = model->rows()[static_cast<std::size_t>(index.row())];
    const int headline = QFontMetrics(scaled(option.font, 1.0, true)).height();
    const int caption = QFontMetrics(scaled(option.font, 0.85)).height();
    const int lines = row.participantsLine ? 2 : 1;
    return {200, 12 + headline + lines * (caption + 3)};
}

ConversationListView::ConversationListView(AppModel& model, WindowActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
    setMinimumWidth(240);
    setMaximumWidth(330);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("conversations.search"));
    search_->setPlaceholderText(localizedText("Name, number or email"));
    search_->setClearButtonEnabled(true);
    search_->setAccessibleName(localizedText("Search conversations"));
    auto* searchBox = new QWidget(this);
    auto* searchLayout = new QVBoxLayout(searchBox);
    searchLayout->setContentsMargins(8, 8, 8, 6);
    searchLayout->addWidget(search_);
    layout->addWidget(searchBox);

    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("conversations.list"));
    stack_ = new QStackedLayout(area);
    // StackAll keeps both widgets visible in the same area, so which one is seen depends on their
    // stacking order, set by raise() in reload().
    stack_->setStackingMode(QStackedLayout::StackAll);
    list_ = new QListView(area);
    list_->setModel(&rows_);
    list_->setItemDelegate(new ConversationRowDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows differ in height by the participants line; with uniform sizes Qt would give every row
    // the height of the first.
    list_->setUniformItemSizes(false);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setAccessibleName(localizedText("Conversations"));
    empty_ = new UnavailableView(area);
    stack_->addWidget(empty_);
    stack_->addWidget(list_);
    layout->addWidget(area, 1);

    // Escape in the search field empties it, as in every desktop search field.
    auto* clearSearch =
        new QShortcut(QKeySequence(Qt::Key_Escape), search_, nullptr, nullptr, Qt::WidgetShortcut);
    // The shortcut has widget scope, so Escape is taken only while the search field itself has the
    // focus.
    connect(clearSearch, &QShortcut::activated, search_, &QLineEdit::clear);
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_.setSearch(ss(text)); });
    // While the model asks whether to leave a conversation with unsaved redactions, and if the
    // user stays, the list shows the open one.
    followChosenRow(
        list_, this, syncing_,
        [this](const QModelIndex& index) {
            const std::string id = ss(index.data(idRole).toString());
            model_.setSelectedConversationID(id);
            // The model may hold on to the open conversation, so its answer is read back rather
            // than assumed.
            return model_.selectedConversationID() == id;
        },
        [this] { syncSelection(); }, &model_, &AppModel::confirmLeaveConversationChanged);
    connect(&model_, &AppModel::libraryChanged, this, [this] { reload(); });
    connect(&model_, &AppModel::sidebarSelectionChanged, this, [this] { reload(); });
    connect(&model_, &AppModel::searchChanged, this, [this] { reload(); });
    connect(&model_, &AppModel::conversationRowsChanged, this, [this] { reload(); });
    // A changed selection leaves the rows as they are, so only the highlight is brought up to
    // date, without a rebuild.
    connect(&model_, &AppModel::selectedConversationIDChanged, this, [this] { syncSelection(); });
    reload();
}

void ConversationListView::reload() {
    // While the user types, the model already holds this text. Setting it again would move the
    // cursor to the end, in the way of an edit in the middle of a word.
    if (search_->text() != qs(model_.search()))
        search_->setText(qs(model_.search()));
    std::vector<ConversationListPresenter::RowPresentation> rows;
    const auto conversations = model_.filteredConversations();
    rows.reserve(conversations.size());
    for (const auto& item : conversations) {
        std::vector<std::string> names;
        for (const auto& id : item.sourceIDs)
            names.push_back(model_.sourceDescription(id));
        rows.push_back(ConversationListPresenter::row(item, names));
    }
    // Resetting the model clears the list's selection; the flag tells that apart from a choice
    // made by the user.
    syncing_ = true;
    rows_.setRows(std::move(rows));
    syncing_ = false;
    syncSelection();

    ConversationListPresenter::EmptyInputs inputs;
    // Taken from the rows model, as the local vector has been moved from by now.
    inputs.listEmpty = rows_.rows().empty();
    inputs.libraryLoading = model_.library().isLoading();
    inputs.libraryRefreshed = model_.library().hasRefreshed();
    inputs.search = model_.search();
    inputs.selectedSource = model_.selectedSource();
    const auto state = ConversationListPresenter::emptyState(inputs);
    using Kind = ConversationListPresenter::EmptyKind;
    switch (state.kind) {
    case Kind::none:
        empty_->hide();
        return;
    case Kind::reading:
        empty_->showProgress(state.title);
        break;
    case Kind::locked: {
        // A copy for the button's handler, which runs after this call has returned and its inputs
        // are gone.
        auto source = inputs.selectedSource;
        empty_->show(state.title, state.symbol, state.description,
                     {{state.buttons[0], [this, source] {
                           model_.setUnlockSource(source);
                       }}});
        break;
    }
    case Kind::unreadable:
        empty_->show(state.title, state.symbol, state.description,
                     {{state.buttons[0],
                       [this] {
                           actions_.refresh();
                       }},
                      {state.buttons[1], [this] {
                           model_.setShowBackupGuide(true);
                       }}});
        break;
    case Kind::searchMiss:
    case Kind::noConversations:
        empty_->show(state.title, state.symbol, state.description, {});
        break;
    }
    // Every state but none arrives here; the view has to come to the front to cover the empty
    // list.
    empty_->raise();
}

void ConversationListView::syncSelection() {
    syncing_ = true;
    const auto& selected = model_.selectedConversationID();
    int found = -1;
    // With nothing selected in the model the loop does not run, and found stays at -1.
    for (std::size_t i = 0; selected && i < rows_.rows().size(); ++i)
        if (rows_.rows()[i].id == *selected)
            found = static_cast<int>(i);
    // The open conversation can be absent from the list, for instance when a search filters it
    // out. Only the list's selection is cleared here; the model's choice is not touched, so the
    // row is highlighted again once a reload brings it back.
    if (found < 0)
        list_->selectionModel()->clear();
    else
        list_->setCurrentIndex(rows_.index(found));
    syncing_ = false;
}

} // namespace vellumark
