// The middle column: the search field, the merged conversations of the chosen source and the
// state shown over an empty list.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>
#include <vector>

#include "app/ui/conversation_list_presenter.h"
#include "app/ui/window_actions.h"

class QLineEdit;
class QListView;
class QStackedLayout;

namespace vellumark {

class AppModel;
class UnavailableView;

class ConversationRowsModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setRows(std::vector<ConversationListPresenter::RowPresentation> rows);
    const std::vector<ConversationListPresenter::RowPresentation>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<ConversationListPresenter::RowPresentation> rows_;
};

class ConversationRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class ConversationListView : public QWidget {
    Q_OBJECT
public:
    ConversationListView(AppModel& model, WindowActions actions, QWidget* parent = nullptr);

    QListView* list() const { return list_; }
    QLineEdit* searchField() const { return search_; }
    // The view shown instead of the list when no conversation is there; tests look at it.
    UnavailableView* emptyView() const { return empty_; }
    void reload();

private:
    void syncSelection();

    AppModel& model_;
    WindowActions actions_;
    QLineEdit* search_;
    QListView* list_;
    ConversationRowsModel rows_;
    UnavailableView* empty_;
    QStackedLayout* stack_;
    bool syncing_ = false;
};

} // namespace vellumark
