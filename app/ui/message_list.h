// The timeline's message list: one model row per message or event line, a delegate that paints
// the rows and keeps their heights, and a view with the list's clicks, keys and context menu.
// Only rows near the visible part are ever measured or painted.
#pragma once

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/conversation_event.h"

#include "app/ui/message_row_text.h"

namespace vellumark {

class AppModel;
class ThumbnailLoader;
struct Message;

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
    // Who sent a message and when, as its row is read out: "sender, time", or the time alone
    // for a message kept without its sender.
    std::string senderAndTime(const Message& message) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    AppModel& model_;
    std::vector<Entry> entries_;
    std::vector<int> rowOfMessage_;
};

// Fenwick tree of row heights: the top of a row and the row at a position in O(log n), so a
// list of any length scrolls without summing its rows.
class RowOffsets {
public:
    void reset(std::size_t count, std::int32_t height);
    void add(std::size_t row, std::int64_t delta);
    // The sum of the heights of the rows before `row`.
    std::int64_t top(std::size_t row) const;
    std::int64_t total() const { return total_; }
    // The row that covers the position (the last row for positions past the end).
    std::size_t rowAt(std::int64_t y) const;
    std::size_t size() const { return tree_.size(); }

private:
    std::vector<std::int64_t> tree_;
    std::int64_t total_ = 0;
    std::size_t highBit_ = 0;
};

// Paints and measures one row; measuring and painting share one walk over the row's pieces, so
// a row is exactly as tall as what it draws.
class MessageDelegate {
public:
    MessageDelegate(MessageListModel& rows, ThumbnailLoader& thumbnails);
    // `editedLabel`, when given, receives where the row's Edited label lies (empty without one);
    // `text`, the row's selectable text (left as it was when the row has none). `selection` is
    // drawn selected in the row's text.
    int layoutRow(QPainter* painter, const QRect& rect, std::size_t row, const QPalette& palette,
                  const QFont& font, QRect* editedLabel = nullptr, RowText* text = nullptr,
                  TextSpan selection = {}) const;
    // The pick box of a message row painted at this rectangle: a context message's is moved in
    // with the rest of its content.
    static QRect pickBox(const QRect& rowRect, bool isContext);

private:
    MessageListModel& rows_;
    ThumbnailLoader& thumbnails_;
};

// The timeline's scrolling list. Row heights are measured only when a row comes into view;
// until then a row counts with an estimate, and a row measured earlier keeps its old height as
// the estimate after the rows changed, so a rebuild costs nothing until it is seen.
class MessageListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr std::int32_t estimatedHeight = 56;

    MessageListView(AppModel& model, MessageListModel& rows, ThumbnailLoader& thumbnails,
                    QWidget* parent = nullptr);

    MessageListModel& rows() const { return rows_; }
    // After the rows were rebuilt: `sameRows` keeps the measured heights as estimates.
    void rowsRebuilt(bool sameRows);
    void scrollToMessage(std::size_t index, QAbstractItemView::ScrollHint hint);
    void scrollToTop() { verticalScrollBar()->setValue(0); }
    // The row's rectangle in viewport coordinates (measuring it).
    QRect rowRect(std::size_t row);
    std::optional<std::size_t> rowAt(const QPoint& viewportPosition);
    // Whether any of the row lies in the view. Measures nothing: the rows in view were measured
    // when they were painted, so the heights known now place every row in or out of it.
    bool rowInView(std::size_t row) const;
    // What the list offers as the X11 primary selection: the text the pointer selected last, until
    // that selection goes. Tests read it, as the offscreen platform has no primary selection.
    const std::optional<QString>& offeredPrimary() const { return offeredPrimary_; }
    // Bytes held per row by the height cache and the offsets.
    static constexpr std::size_t bytesPerRow = sizeof(std::int32_t) + sizeof(std::int64_t);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    // A press on a message's text and a drag select text; a press elsewhere on a row, or on the
    // text without a drag, selects rows.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Copy stays with the list while it has the keyboard, as it does in a text field.
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The Edited label's tooltip, for the pointer over the label and for the keyboard landing on
    // its row.
    bool viewportEvent(QEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // Text selected in one message row by the pointer; positions in the row's shown text.
    struct TextSelection {
        std::size_t row;
        int anchor;
        int position;
        TextSpan span() const { return {std::min(anchor, position), std::max(anchor, position)}; }
    };
    // A left press on a message's text, until its release.
    struct TextPress {
        std::size_t row;
        QPoint at;
        int position;
        bool dragging = false;
        // A double-click chose a word: the release clicks no row.
        bool wordChosen = false;
    };

    // The row's selectable text where the row stands now; none for an event line, a message
    // without text or a wholly redacted one.
    std::optional<RowText> selectableText(std::size_t row);
    // What Copy takes from a row: the text selected in it, else all of its shown text.
    std::optional<QString> copyableText(std::size_t row);
    void copyFromKeyboard();
    void setTextSelection(std::optional<TextSelection> selection);
    // Puts the text in the X11 primary selection, as any text field does with what it selects.
    void offerPrimary(const QString& text);
    // Takes back what the list put in the primary selection, unless something else has taken it
    // since: a selection that went, or words hidden since, are not pasted anywhere.
    void withdrawPrimary();
    void clickRow(std::size_t row, Qt::KeyboardModifiers modifiers);
    // The I-beam over selectable text, as over any text one can select.
    void showPointerShape(const QPoint& at);

    // The row's Edited label in viewport coordinates and its help; none when it has no help.
    std::optional<std::pair<QRect, QString>> editHelp(std::size_t row);
    void showEditHelpOfCurrentRow();
    // Page Up and Page Down: the keyboard moves a page of the list's height, not only the view.
    void movePage(bool down, bool shift);
    // The row's height at the current width, measured now when it is not yet.
    std::int32_t measure(std::size_t row);
    void markAllStale();
    void updateScrollBar();

    AppModel& model_;
    MessageListModel& rows_;
    MessageDelegate delegate_;
    // > 0 measured at the current width; < 0 measured before (its magnitude is the estimate);
    // 0 never measured.
    std::vector<std::int32_t> heights_;
    RowOffsets offsets_;
    int measuredWidth_ = -1;
    bool showEditHelpOnRelease_ = false;
    std::optional<TextSelection> textSelection_;
    std::optional<TextPress> textPress_;
    std::optional<QString> offeredPrimary_;
    bool pointerOverText_ = false;
};

} // namespace vellumark
