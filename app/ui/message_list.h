// The timeline's message list: one model row per message or event line, a delegate that paints
// the rows and keeps their heights, and a view with the list's clicks, keys and context menu.
// Only rows near the visible part are ever measured or painted.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <cstdint>
#include <vector>

#include "core/model/conversation_event.h"

namespace vellumark {

class AppModel;
class ThumbnailLoader;

class MessageListModel : public QAbstractListModel {
public:
    struct Entry {
        // An index into the model's messages, or -1 for an event line.
        std::int64_t message = -1;
        const ConversationEvent* event = nullptr;
    };

    explicit MessageListModel(AppModel& model, QObject* parent = nullptr);
    // Rebuilds the rows from the model's messages and events.
    void rebuild();
    const std::vector<Entry>& entries() const { return entries_; }
    // The row of a message index.
    int rowOfMessage(std::size_t index) const;
    AppModel& appModel() const { return model_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    AppModel& model_;
    std::vector<Entry> entries_;
    std::vector<int> rowOfMessage_;
};

class MessageDelegate : public QStyledItemDelegate {
public:
    MessageDelegate(MessageListModel& rows, ThumbnailLoader& thumbnails, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Forgets every measured height (the rows changed, or the width did).
    void clearHeights();
    std::size_t cachedHeightBytes() const { return heights_.capacity() * sizeof(std::int32_t); }
    // Rows are measured at the width of this widget (the list's viewport).
    void setWidthSource(QWidget* widget) { widthSource_ = widget; }
    // The pick box of a message row painted at this rectangle.
    static QRect pickBox(const QRect& rowRect);

private:
    int layoutRow(QPainter* painter, const QRect& rect, const QModelIndex& index,
                  const QStyleOptionViewItem& option) const;

    MessageListModel& rows_;
    ThumbnailLoader& thumbnails_;
    mutable std::vector<std::int32_t> heights_;
    mutable int heightsWidth_ = -1;
    QWidget* widthSource_ = nullptr;
};

class MessageListView : public QListView {
    Q_OBJECT
public:
    MessageListView(AppModel& model, MessageListModel& rows, QWidget* parent = nullptr);
    void scrollToMessage(std::size_t index, QAbstractItemView::ScrollHint hint);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    AppModel& model_;
    MessageListModel& rows_;
};

} // namespace vellumark
