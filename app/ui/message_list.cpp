// Painting, measuring and handling input for the timeline's rows. Measuring and painting share
// one walk over the row's pieces, so a row is as tall as what it draws.
#include "app/ui/message_list.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>
#include <climits>

#include "app/model/app_model.h"
#include "app/model/redaction_logic.h"
#include "app/model/text_helpers.h"
#include "app/ui/message_list_accessibility.h"
#include "app/ui/message_list_keys.h"
#include "app/ui/thumbnail_loader.h"
#include "app/ui/timeline_presenter.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace {

constexpr int tileWidth = 140;
constexpr int tileHeight = 105;
constexpr int sideMargin = 14;
constexpr int readableWidth = 760;

QFont withSize(QFont font, double factor) {
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

// A wrapped paragraph laid out at a width; returns its height and draws it when asked. With
// `lead` it also gives where its first `leadLength` characters lie.
int paragraph(QPainter* painter, const QFont& font, const QColor& color, const QString& text,
              const QList<QTextLayout::FormatRange>& formats, int x, int y, int width,
              Qt::Alignment alignment = Qt::AlignLeft, int leadLength = 0, QRect* lead = nullptr) {
    QTextLayout layout(withLineSeparators(text), font);
    layout.setFormats(formats);
    const qreal height = layOutParagraph(layout, width, alignment, [&](QTextLine& line) {
        if (lead && line.textStart() < leadLength) {
            const int end = std::min(leadLength, line.textStart() + line.textLength());
            const qreal from = line.cursorToX(line.textStart());
            const qreal to = line.cursorToX(end);
            *lead |=
                QRectF(x + std::min(from, to), y + line.y(), std::abs(to - from), line.height())
                    .toAlignedRect();
        }
    });
    if (painter) {
        painter->setPen(color);
        layout.draw(painter, QPointF(x, y));
    }
    return static_cast<int>(std::ceil(height));
}

} // namespace

// ---- model

MessageListModel::MessageListModel(AppModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {}

void MessageListModel::rebuild() {
    beginResetModel();
    entries_.clear();
    rowOfMessage_.clear();
    const auto& messages = model_.messages();
    const auto& before = model_.eventsBefore();
    entries_.reserve(messages.size() + 1);
    rowOfMessage_.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!before.empty()) {
            if (auto it = before.find(messages[i].id); it != before.end())
                for (const auto& event : it->second)
                    entries_.push_back({-1, &event});
        }
        rowOfMessage_.push_back(static_cast<int>(entries_.size()));
        entries_.push_back({static_cast<std::int64_t>(i), nullptr});
    }
    for (const auto& event : model_.eventsAfterLast())
        entries_.push_back({-1, &event});
    endResetModel();
}

int MessageListModel::rowOfMessage(std::size_t index) const {
    return index < rowOfMessage_.size() ? rowOfMessage_[index] : -1;
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

std::string MessageListModel::senderAndTime(const Message& message) const {
    return senderAndWhen(TimelinePresenter::senderLabel(message),
                         TimelinePresenter::timeText(message.date, model_.timeZoneID()));
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(entries_.size()))
        return {};
    const Entry& entry = entries_[static_cast<std::size_t>(index.row())];
    if (entry.event) {
        if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole) {
            const std::string zone = model_.timeZoneID();
            const RedactionTerms terms(model_.redactTerms());
            std::string text = entry.event->displayText();
            if (!terms.isEmpty())
                text = ExportScrubber::scrub(terms, text);
            return localizedText("Group event: %@, %@",
                                 {text, TimelinePresenter::timeText(entry.event->date, zone)});
        }
        return {};
    }
    const Message& message = model_.messages()[static_cast<std::size_t>(entry.message)];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        const auto values = TimelinePresenter::rowValues(model_, message);
        const auto text = TimelinePresenter::redactableText(message.text, values.redaction);
        return qs(senderAndTime(message)) + QStringLiteral(": ") + qs(text.accessibilityLabel);
    }
    case Qt::AccessibleDescriptionRole: {
        const auto values = TimelinePresenter::rowValues(model_, message);
        QStringList description;
        if (auto state = TimelinePresenter::stateDescription(values))
            description << qs(*state);
        // What the Edited label's tooltip shows, read out without a pointer.
        if (message.isEdited)
            if (const std::string help = TimelinePresenter::editHelp(values); !help.empty())
                description << qs(help);
        if (description.isEmpty())
            return {};
        return description.join(QLatin1Char('\n'));
    }
    case Qt::UserRole:
        return qs(message.id);
    default:
        return {};
    }
}

// ---- row offsets

void RowOffsets::reset(std::size_t count, std::int32_t height) {
    tree_.assign(count, 0);
    total_ = 0;
    highBit_ = 1;
    while (highBit_ * 2 <= count)
        highBit_ *= 2;
    // Linear build: each node adds itself to its parent.
    for (std::size_t i = 0; i < count; ++i) {
        tree_[i] += height;
        const std::size_t parent = i | (i + 1);
        if (parent < count)
            tree_[parent] += tree_[i];
    }
    total_ = static_cast<std::int64_t>(count) * height;
}

void RowOffsets::add(std::size_t row, std::int64_t delta) {
    total_ += delta;
    for (std::size_t i = row; i < tree_.size(); i |= i + 1)
        tree_[i] += delta;
}

std::int64_t RowOffsets::top(std::size_t row) const {
    std::int64_t sum = 0;
    for (std::size_t i = row; i > 0; i &= i - 1)
        sum += tree_[i - 1];
    return sum;
}

std::size_t RowOffsets::rowAt(std::int64_t y) const {
    if (tree_.empty())
        return 0;
    // Descends the tree: the largest prefix of rows whose heights sum to at most y.
    std::size_t position = 0;
    for (std::size_t step = highBit_; step > 0; step /= 2) {
        const std::size_t next = position + step;
        if (next <= tree_.size() && tree_[next - 1] <= y) {
            position = next;
            y -= tree_[next - 1];
        }
    }
    return std::min(position, tree_.size() - 1);
}

// ---- delegate

MessageDelegate::MessageDelegate(MessageListModel& rows, ThumbnailLoader& thumbnails)
    : rows_(rows), thumbnails_(thumbnails) {}

namespace {

// The measures of a row, in pixels unless said otherwise.
constexpr double captionScale = 0.85; // dates, notes and the footer, against the body text
constexpr double senderScale = 0.95;
constexpr double secondaryAlpha = 0.6;   // of the secondary text colour
constexpr double excludedOpacity = 0.45; // of a message outside the export
constexpr int rowPadding = 6;            // above the content, and above an event line
constexpr int eventRowExtra = 12;        // added to an event line's height
constexpr int contextIndent = 6;         // of a context message
constexpr int pickColumn = 16 + 10;      // the pick box and the gap after it
constexpr int minimumContentWidth = 40;
constexpr int timeGap = 8;    // between the time and what stands left of it
constexpr int serviceGap = 6; // between the sender and the service
constexpr int pieceGap = 4;   // under the header and under each paragraph
constexpr int tileGap = 8;    // between attachment tiles, across and down
constexpr int tileCornerRadius = 6;
constexpr int tileTextInset = 6;
constexpr int tilesBottomGap = 6;
constexpr int rowBottomGap = 4;   // under the last piece
constexpr int highlightInset = 6; // of the selection box from the row's sides
constexpr int highlightTop = 2;   // of the selection box and the context bar
constexpr int highlightRadius = 6;
constexpr double selectionAlpha = 0.22;
constexpr int focusPenWidth = 2;
constexpr double contextBarAlpha = 0.35;
constexpr int contextBarWidth = 3;
constexpr int dividerIndent = 12; // of the divider under the row, past the side margin
constexpr double dividerAlpha = 0.5;

// One walk over a message row's pieces: where the content stands, and how far down it reached.
// Without a painter the walk only measures.
struct RowWalk {
    QPainter* painter;
    const QPalette& palette;
    QFont body;
    QFont caption;
    QColor secondary;
    int left;
    int right;
    int width;
    int y;
    // Receives the message text, when asked; the part of it drawn selected.
    RowText* text = nullptr;
    TextSpan selection = {};

    void note(const std::string& text, const QFont& font) {
        y += paragraph(painter, font, secondary, qs(text), {}, left, y, width) + pieceGap;
    }
};

QColor secondaryColor(const QPalette& palette) {
    QColor secondary = palette.color(QPalette::Text);
    secondary.setAlphaF(secondaryAlpha);
    return secondary;
}

// An event line: italic, centred, in the caption size.
int layoutEventRow(QPainter* painter, const QRect& rect, const ConversationEvent& event,
                   const AppModel& model, const QFont& caption, const QColor& secondary) {
    QFont italic = caption;
    italic.setItalic(true);
    const std::string line =
        TimelinePresenter::eventLine(event, model.redactTerms(), model.timeZoneID());
    const int height =
        paragraph(painter, italic, secondary, qs(line), {}, rect.left() + sideMargin,
                  rect.top() + rowPadding, rect.width() - 2 * sideMargin, Qt::AlignHCenter);
    return height + eventRowExtra;
}

// The header line: the sender at the leading edge, the service after it, the time at the end.
void layoutHeader(RowWalk& walk, const Message& message, const AppModel& model,
                  const QColor& accent) {
    QFont senderFont = withSize(walk.body, senderScale);
    senderFont.setWeight(QFont::DemiBold);
    const QFontMetrics senderMetrics(senderFont);
    const QFontMetrics captionMetrics(walk.caption);
    const int headerHeight = std::max(senderMetrics.height(), captionMetrics.height());
    if (QPainter* painter = walk.painter) {
        const int left = walk.left;
        const int right = walk.right;
        const int y = walk.y;
        const QString time = qs(TimelinePresenter::timeText(message.date, model.timeZoneID()));
        const int timeWidth = captionMetrics.horizontalAdvance(time);
        painter->setFont(walk.caption);
        painter->setPen(walk.secondary);
        painter->drawText(QRect(right - timeWidth, y, timeWidth, headerHeight),
                          Qt::AlignRight | Qt::AlignVCenter, time);
        const QString sender = qs(TimelinePresenter::shownSenderLabel(message));
        const int available = walk.width - timeWidth - timeGap;
        const QString shownSender =
            senderMetrics.elidedText(sender, Qt::ElideRight, available * 2 / 3);
        painter->setFont(senderFont);
        painter->setPen(message.isFromMe ? accent : walk.palette.color(QPalette::Text));
        painter->drawText(QRect(left, y, available, headerHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          shownSender);
        const int serviceLeft = left + senderMetrics.horizontalAdvance(shownSender) + serviceGap;
        painter->setFont(walk.caption);
        painter->setPen(walk.secondary);
        painter->drawText(
            QRect(serviceLeft, y, std::max(0, right - timeWidth - timeGap - serviceLeft),
                  headerHeight),
            Qt::AlignLeft | Qt::AlignVCenter, qs(TimelinePresenter::serviceName(message.service)));
    }
    walk.y += headerHeight + pieceGap;
}

// A message text with its redacted parts blacked out (a wholly redacted text hides its letters).
void layoutRedactableText(RowWalk& walk, const std::string& text,
                          const TimelinePresenter::RowValues& values) {
    const auto shown = TimelinePresenter::redactableText(text, values.redaction);
    QString joined;
    QList<QTextLayout::FormatRange> formats;
    for (const auto& part : shown.parts) {
        const QString piece = qs(part.text);
        if (part.blackedOut) {
            QTextCharFormat format;
            format.setBackground(Qt::black);
            format.setForeground(shown.whole ? QColor(Qt::transparent) : QColor(Qt::black));
            formats.push_back(
                {static_cast<int>(joined.size()), static_cast<int>(piece.size()), format});
        }
        joined += piece;
    }
    // Only a text not wholly hidden can be selected; its selection shows as any selected text.
    const bool selectable = !shown.whole;
    QTextLayout layout(withLineSeparators(joined), walk.body);
    layout.setFormats(formats);
    QRect bounds;
    const qreal height =
        layOutParagraph(layout, walk.width, Qt::AlignLeft, [&](const QTextLine& line) {
            if (walk.text)
                bounds |= line.naturalTextRect().translated(walk.left, walk.y).toAlignedRect();
        });
    if (QPainter* painter = walk.painter) {
        QList<QTextLayout::FormatRange> selected;
        if (selectable && !walk.selection.isEmpty()) {
            QTextCharFormat format;
            format.setBackground(walk.palette.color(QPalette::Highlight));
            format.setForeground(walk.palette.color(QPalette::HighlightedText));
            selected.push_back(
                {walk.selection.start, walk.selection.end - walk.selection.start, format});
            // Selected black-out stays black on the selection's colour, so a hidden part still
            // reads as hidden while selected.
            format.setForeground(Qt::black);
            for (const auto& hidden : formats) {
                const int from = std::max(hidden.start, walk.selection.start);
                const int to = std::min(hidden.start + hidden.length, walk.selection.end);
                if (from < to)
                    selected.push_back({from, to - from, format});
            }
        }
        painter->setPen(walk.palette.color(QPalette::Text));
        layout.draw(painter, QPointF(walk.left, walk.y), selected);
    }
    if (walk.text && selectable)
        *walk.text = RowText{joined, walk.body, QPoint(walk.left, walk.y), walk.width, bounds};
    walk.y += static_cast<int>(std::ceil(height)) + pieceGap;
}

// The text and the notes about it: unsent, recovered, undecodable or empty.
void layoutText(RowWalk& walk, const Message& message, const TimelinePresenter::RowValues& values) {
    QFont italic = walk.body;
    italic.setItalic(true);
    if (auto unsent = TimelinePresenter::unsentNote(message))
        walk.note(*unsent, italic);
    if (!message.text.empty()) {
        layoutRedactableText(walk, message.text, values);
    } else if (message.isUnsent && message.rare().recoveredText &&
               !message.rare().recoveredText->empty()) {
        walk.note(localized("The text below is still stored in another source:"), walk.caption);
        layoutRedactableText(walk, *message.rare().recoveredText, values);
    }
    if (message.bodyUndecodable)
        walk.note(localized("[Message text could not be decoded from the source database]"),
                  italic);
    if (TimelinePresenter::hasNoContent(message))
        walk.note(localized("(no text)"), italic);
}

// One attachment tile: black when redacted, else the thumbnail or the file's name on a plain tile.
void paintTile(RowWalk& walk, const QRect& tile, const Attachment& attachment, bool redacted,
               ThumbnailLoader& thumbnails) {
    QPainter* painter = walk.painter;
    QPainterPath path;
    path.addRoundedRect(tile, tileCornerRadius, tileCornerRadius);
    painter->save();
    painter->setClipPath(path);
    const QImage* image = redacted ? nullptr : thumbnails.thumbnail(attachment);
    if (redacted) {
        painter->fillRect(tile, Qt::black);
        painter->setPen(Qt::white);
        painter->setFont(walk.caption);
        painter->drawText(tile, Qt::AlignCenter, localized("Redacted").c_str());
    } else if (image) {
        const QSize scaled = image->size().scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(
            QPoint(tile.center().x() - scaled.width() / 2, tile.center().y() - scaled.height() / 2),
            scaled);
        painter->drawImage(target, *image);
    } else {
        painter->fillRect(tile, walk.palette.color(QPalette::AlternateBase));
        painter->setPen(walk.secondary);
        painter->setFont(walk.caption);
        const bool missing = !attachment.isAvailable;
        const QString name =
            missing ? qs(localized("Missing: %@", {attachment.filename})) : qs(attachment.filename);
        painter->drawText(
            tile.adjusted(tileTextInset, tileTextInset, -tileTextInset, -tileTextInset),
            Qt::AlignCenter | Qt::TextWrapAnywhere, name);
    }
    painter->restore();
}

// The attachment tiles, in rows that wrap at the content's width.
void layoutAttachments(RowWalk& walk, const Message& message,
                       const TimelinePresenter::RowValues& values, ThumbnailLoader& thumbnails) {
    if (message.attachments.empty())
        return;
    const bool redacted = values.redaction && values.redaction->redactAttachments;
    int x = walk.left;
    for (const auto& attachment : message.attachments) {
        if (x + tileWidth > walk.right && x > walk.left) {
            x = walk.left;
            walk.y += tileHeight + tileGap;
        }
        if (walk.painter)
            paintTile(walk, QRect(x, walk.y, tileWidth, tileHeight), attachment, redacted,
                      thumbnails);
        x += tileWidth + tileGap;
    }
    walk.y += tileHeight + tilesBottomGap;
}

// The footer line: edited, reactions, reader note, redacted.
void layoutFooter(RowWalk& walk, const Message& message, const TimelinePresenter::RowValues& values,
                  QRect* editedLabel) {
    QStringList footer;
    if (auto edited = TimelinePresenter::editedLabel(message))
        footer << QStringLiteral("\u270e ") + qs(*edited);
    const int editedLength = footer.isEmpty() ? 0 : static_cast<int>(footer.front().size());
    const bool hasFooter =
        message.isEdited || !message.rare().reactions.empty() || values.redaction;
    if (!hasFooter)
        return;
    for (const auto& line : TimelinePresenter::shownReactions(message, values.hiddenWords))
        footer << QStringLiteral("\u2665 ") + qs(line);
    if (message.rare().readerNote)
        footer << qs(*message.rare().readerNote);
    if (values.redaction)
        footer << QStringLiteral("\u25ac ") + qs(localized("Redacted"));
    walk.y +=
        paragraph(walk.painter, walk.caption, walk.secondary, footer.join(QStringLiteral("   ")),
                  {}, walk.left, walk.y, walk.width, Qt::AlignLeft, editedLength, editedLabel) +
        pieceGap;
}

struct RowMarks {
    bool selected;
    bool focused;
};

// What is drawn around the content: the selection and focus boxes, the context bar, the pick box
// or picked mark, and the divider under the row.
void paintRowFrame(QPainter* painter, const QRect& rect, int height,
                   const TimelinePresenter::RowValues& values, RowMarks marks,
                   const QPalette& palette, const QColor& accent) {
    painter->setOpacity(1.0);
    const QRect box(rect.left() + highlightInset, rect.top() + highlightTop,
                    rect.width() - 2 * highlightInset, height - 2 * highlightTop);
    if (marks.selected) {
        QColor fill = accent;
        fill.setAlphaF(selectionAlpha);
        QPainterPath path;
        path.addRoundedRect(box, highlightRadius, highlightRadius);
        painter->fillPath(path, fill);
    }
    if (marks.focused) {
        painter->setPen(QPen(accent, focusPenWidth));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(box.adjusted(1, 1, -1, -1), highlightRadius, highlightRadius);
    }
    if (values.isContext) {
        QColor bar = accent;
        bar.setAlphaF(contextBarAlpha);
        painter->fillRect(QRect(rect.left() + sideMargin, rect.top() + highlightTop,
                                contextBarWidth, height - 2 * highlightTop),
                          bar);
    }
    if (!values.isIncluded)
        painter->setOpacity(excludedOpacity);
    const QRect pick = MessageDelegate::pickBox(rect, values.isContext);
    if (values.isPicking) {
        QStyleOptionButton check;
        check.rect = pick;
        check.state =
            QStyle::State_Enabled | (values.isPicked ? QStyle::State_On : QStyle::State_Off);
        QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter);
    } else if (values.isPicked) {
        symbolIcon("checkmark.circle.fill").paint(painter, pick);
    }
    painter->setOpacity(1.0);
    QColor divider = palette.color(QPalette::Mid);
    divider.setAlphaF(dividerAlpha);
    painter->setPen(divider);
    painter->drawLine(rect.left() + sideMargin + dividerIndent, rect.top() + height - 1,
                      rect.right() - sideMargin, rect.top() + height - 1);
}

} // namespace

QRect MessageDelegate::pickBox(const QRect& rowRect, bool isContext) {
    return {rowRect.left() + (isContext ? contextIndent : 0) + sideMargin, rowRect.top() + 8, 16,
            16};
}

int MessageDelegate::layoutRow(QPainter* painter, const QRect& rect, std::size_t row,
                               const QPalette& palette, const QFont& font, QRect* editedLabel,
                               RowText* text, TextSpan selection) const {
    const auto& entry = rows_.entries()[row];
    AppModel& model = rows_.appModel();
    const QFont caption = withSize(font, captionScale);
    const QColor secondary = secondaryColor(palette);
    if (entry.event)
        return layoutEventRow(painter, rect, *entry.event, model, caption, secondary);

    const Message& message = model.messages()[static_cast<std::size_t>(entry.message)];
    const auto values = TimelinePresenter::rowValues(model, message);
    const RowMarks marks{model.selection().selected().contains(message.id),
                         model.selection().focused() == message.id};
    const QColor accent = palette.color(QPalette::Highlight);

    if (painter && !values.isIncluded)
        painter->setOpacity(excludedOpacity);

    int left = rect.left() + sideMargin;
    if (values.isContext)
        left += contextIndent;
    if (values.isPicking || values.isPicked)
        left += pickColumn;
    // On a wide window the row's content keeps a readable width, so a time stays near its sender.
    const int right = std::min(rect.right() - sideMargin, left + readableWidth);
    const int width = std::max(minimumContentWidth, right - left);
    RowWalk walk{
        painter, palette, font, caption, secondary, left, right, width, rect.top() + rowPadding};
    walk.text = text;
    walk.selection = selection;

    layoutHeader(walk, message, model, accent);
    layoutText(walk, message, values);
    layoutAttachments(walk, message, values, thumbnails_);
    layoutFooter(walk, message, values, editedLabel);

    const int height = walk.y - rect.top() + rowBottomGap;
    if (painter)
        paintRowFrame(painter, rect, height, values, marks, palette, accent);
    return height;
}

// ---- view

MessageListView::MessageListView(AppModel& model, MessageListModel& rows,
                                 ThumbnailLoader& thumbnails, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), rows_(rows), delegate_(rows, thumbnails) {
    // Before anything reports this widget to the screen reader, so its rows are reported too.
    installMessageListAccessibility();
    setObjectName(QStringLiteral("timeline.messages"));
    setAccessibleName(localizedText("Messages"));
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(24);
    // For the I-beam over text one can select.
    viewport()->setMouseTracking(true);
}

void MessageListView::rowsRebuilt(bool sameRows) {
    // A selection's row and positions belong to the rows it was made in; after a rebuild the
    // row may hold another message, or its text may be redacted since. The X11 primary
    // selection is handed out by its owner when pasted, so the list stops offering what it
    // selected rather than hand out words hidden since, whether or not it still shows it.
    withdrawPrimary();
    textSelection_.reset();
    textPress_.reset();
    const std::size_t count = rows_.entries().size();
    if (!sameRows || heights_.size() != count) {
        heights_.assign(count, 0);
        offsets_.reset(count, estimatedHeight);
    } else {
        markAllStale();
    }
    updateScrollBar();
    viewport()->update();
}

void MessageListView::markAllStale() {
    for (auto& height : heights_)
        if (height > 0)
            height = -height;
}

std::int32_t MessageListView::measure(std::size_t row) {
    std::int32_t& height = heights_[row];
    if (height > 0)
        return height;
    const std::int32_t before = height < 0 ? -height : estimatedHeight;
    height =
        delegate_.layoutRow(nullptr, QRect(0, 0, viewport()->width(), 0), row, palette(), font());
    if (height == before)
        return height;
    // A row wholly above the view moves every row in view when its height changes: the view
    // moves with them, so measuring (for a screen reader asking where a row is, say) never
    // moves what the user sees.
    const std::int64_t scroll = verticalScrollBar()->value();
    const bool aboveView = offsets_.top(row) + before <= scroll;
    offsets_.add(row, height - before);
    if (aboveView) {
        updateScrollBar();
        verticalScrollBar()->setValue(
            static_cast<int>(std::clamp<std::int64_t>(scroll + height - before, 0, INT_MAX)));
    }
    return height;
}

void MessageListView::updateScrollBar() {
    const int page = viewport()->height();
    const std::int64_t maximum = std::max<std::int64_t>(0, offsets_.total() - page);
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<std::int64_t>(maximum, INT_MAX)));
    verticalScrollBar()->setPageStep(page);
}

QRect MessageListView::rowRect(std::size_t row) {
    const int height = measure(row);
    const std::int64_t top = offsets_.top(row) - verticalScrollBar()->value();
    return {0, static_cast<int>(top), viewport()->width(), height};
}

std::optional<std::size_t> MessageListView::rowAt(const QPoint& position) {
    if (heights_.empty())
        return std::nullopt;
    const std::int64_t y = static_cast<std::int64_t>(verticalScrollBar()->value()) + position.y();
    if (y < 0 || y >= offsets_.total())
        return std::nullopt;
    return offsets_.rowAt(y);
}

bool MessageListView::rowInView(std::size_t row) const {
    if (row >= heights_.size())
        return false;
    const std::int64_t scroll = verticalScrollBar()->value();
    return offsets_.top(row + 1) > scroll && offsets_.top(row) < scroll + viewport()->height();
}

void MessageListView::paintEvent(QPaintEvent*) {
    if (heights_.empty())
        return;
    const int width = viewport()->width();
    const int bottom = viewport()->height();
    // Measure what comes into view first: rows above the first visible one keep their heights,
    // so the first visible row does not move while the rows below it are measured.
    const std::int64_t scroll = verticalScrollBar()->value();
    const std::size_t first = offsets_.rowAt(scroll);
    for (std::size_t row = first; row < heights_.size(); ++row) {
        measure(row);
        if (offsets_.top(row + 1) - scroll >= bottom)
            break;
    }
    updateScrollBar();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    std::int64_t top = offsets_.top(first) - verticalScrollBar()->value();
    for (std::size_t row = first; row < heights_.size() && top < bottom; ++row) {
        const int height = measure(row);
        const TextSpan selected =
            textSelection_ && textSelection_->row == row ? textSelection_->span() : TextSpan{};
        painter.save();
        delegate_.layoutRow(&painter, QRect(0, static_cast<int>(top), width, height), row,
                            palette(), font(), nullptr, nullptr, selected);
        painter.restore();
        top += height;
    }
}

void MessageListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (viewport()->width() != measuredWidth_) {
        measuredWidth_ = viewport()->width();
        markAllStale();
    }
    updateScrollBar();
}

void MessageListView::scrollContentsBy(int, int) {
    viewport()->update();
}

void MessageListView::scrollToMessage(std::size_t index, QAbstractItemView::ScrollHint hint) {
    const int found = rows_.rowOfMessage(index);
    if (found < 0)
        return;
    const auto row = static_cast<std::size_t>(found);
    const int height = measure(row);
    const int page = viewport()->height();
    // Read after measuring: a row above the view moves the view as it is measured.
    const std::int64_t value = verticalScrollBar()->value();
    const std::int64_t rowTop = offsets_.top(row);
    const bool toBottom = hint == QAbstractItemView::PositionAtBottom ||
                          (hint != QAbstractItemView::PositionAtTop && rowTop >= value &&
                           rowTop + height > value + page);
    if (toBottom) {
        // The rows above that come into view are measured first: painting measures them and
        // would otherwise push the row below the page by what their estimates were off.
        std::int64_t filled = height;
        for (std::size_t above = row; above > 0 && filled < page; --above)
            filled += measure(above - 1);
    }
    updateScrollBar();
    const std::int64_t top = offsets_.top(row);
    std::int64_t target = value;
    if (hint == QAbstractItemView::PositionAtTop)
        target = top;
    else if (toBottom)
        target = top + height - page;
    else if (top < value)
        target = top;
    verticalScrollBar()->setValue(static_cast<int>(std::clamp<std::int64_t>(target, 0, INT_MAX)));
    viewport()->update();
}

void MessageListView::keyPressEvent(QKeyEvent* event) {
    using MessageListKeys::Key;
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        // Shift+F10 opens the row menu as the Menu key does.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, rect().center(),
                               mapToGlobal(rect().center()));
        contextMenuEvent(&menu);
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) &&
        (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::NoModifier) {
        movePage(event->key() == Qt::Key_PageDown, event->modifiers() & Qt::ShiftModifier);
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copyFromKeyboard();
        event->accept();
        return;
    }
    std::optional<Key> key;
    if (event->matches(QKeySequence::SelectAll))
        key = Key::selectAll;
    else if (event->key() == Qt::Key_Up)
        key = Key::up;
    else if (event->key() == Qt::Key_Down)
        key = Key::down;
    else if (event->key() == Qt::Key_Home)
        key = Key::home;
    else if (event->key() == Qt::Key_End)
        key = Key::end;
    else if (event->key() == Qt::Key_Space)
        key = Key::space;
    else if (event->key() == Qt::Key_Escape)
        key = Key::escape;
    if (!key) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // The keyboard moves on through the rows; a text selection left behind would make Copy take
    // a row the keyboard has left.
    setTextSelection(std::nullopt);
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const auto outcome = MessageListKeys::press(model_, *key, shift);
    if (!outcome.handled) {
        event->ignore();
        return;
    }
    event->accept();
    if (outcome.scrollTo) {
        const auto hint = outcome.anchor == MessageListKeys::ScrollAnchor::top
                              ? QAbstractItemView::PositionAtTop
                          : outcome.anchor == MessageListKeys::ScrollAnchor::bottom
                              ? QAbstractItemView::PositionAtBottom
                              : QAbstractItemView::EnsureVisible;
        scrollToMessage(*outcome.scrollTo, hint);
        showEditHelpOnRelease_ = true;
    }
    viewport()->update();
}

void MessageListView::movePage(bool down, bool shift) {
    setTextSelection(std::nullopt);
    const auto& entries = rows_.entries();
    if (entries.empty() || heights_.empty())
        return;
    // From the row the keyboard is on (the first one in view when there is none), one page of
    // the list's height further, to the nearest message row there.
    std::size_t from = offsets_.rowAt(verticalScrollBar()->value());
    if (const auto current = MessageListKeys::currentIndex(model_)) {
        const int row = rows_.rowOfMessage(*current);
        if (row >= 0)
            from = static_cast<std::size_t>(row);
    }
    const std::int64_t page = std::max(1, viewport()->height());
    const std::int64_t top = offsets_.top(from);
    const std::int64_t y =
        down ? std::min(top + page, offsets_.total() - 1) : std::max<std::int64_t>(top - page, 0);
    std::size_t target = offsets_.rowAt(y);
    if (target == from && down && target + 1 < entries.size())
        ++target;
    else if (target == from && !down && target > 0)
        --target;
    // An event line takes no keyboard: the next message row in the same direction, else back.
    auto isMessage = [&](std::size_t row) {
        return entries[row].message >= 0;
    };
    std::optional<std::size_t> found;
    for (std::size_t row = target; row < entries.size() && !found; down ? ++row : --row) {
        if (isMessage(row))
            found = row;
        if (!down && row == 0)
            break;
    }
    for (std::size_t row = target; !found && row < entries.size(); down ? --row : ++row) {
        if (isMessage(row))
            found = row;
        if (down && row == 0)
            break;
    }
    if (!found)
        return;
    const auto outcome =
        MessageListKeys::moveTo(model_, static_cast<std::size_t>(entries[*found].message), shift);
    if (outcome.scrollTo) {
        scrollToMessage(*outcome.scrollTo, QAbstractItemView::EnsureVisible);
        showEditHelpOnRelease_ = true;
    }
    viewport()->update();
}

void MessageListView::keyReleaseEvent(QKeyEvent* event) {
    // Some desktops hide a tooltip at every key's release, so the help of the row the keyboard
    // reached shows once the key is up.
    if (showEditHelpOnRelease_ && !event->isAutoRepeat()) {
        showEditHelpOnRelease_ = false;
        showEditHelpOfCurrentRow();
    }
    QAbstractScrollArea::keyReleaseEvent(event);
}

void MessageListView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    showEditHelpOnRelease_ =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
}

std::optional<std::pair<QRect, QString>> MessageListView::editHelp(std::size_t row) {
    const auto& entry = rows_.entries()[row];
    if (entry.event)
        return std::nullopt;
    const Message& message = model_.messages()[static_cast<std::size_t>(entry.message)];
    if (!message.isEdited)
        return std::nullopt;
    const std::string help =
        TimelinePresenter::editHelp(TimelinePresenter::rowValues(model_, message));
    if (help.empty())
        return std::nullopt;
    QRect label;
    delegate_.layoutRow(nullptr, rowRect(row), row, palette(), font(), &label);
    if (label.isEmpty())
        return std::nullopt;
    return std::pair{label, qs(help)};
}

void MessageListView::showEditHelpOfCurrentRow() {
    const auto index = MessageListKeys::currentIndex(model_);
    const int row = index ? rows_.rowOfMessage(*index) : -1;
    const auto shown = row < 0 ? std::nullopt : editHelp(static_cast<std::size_t>(row));
    const QRect visible = shown ? shown->first.intersected(viewport()->rect()) : QRect();
    if (visible.isEmpty()) {
        // The help of the row the keyboard left does not stay over another one.
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(viewport()->mapToGlobal(visible.bottomLeft()), shown->second, viewport(),
                       shown->first);
}

bool MessageListView::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const auto row = rowAt(help->pos());
    const auto shown = row ? editHelp(*row) : std::nullopt;
    if (!shown || !shown->first.contains(help->pos())) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(help->globalPos(), shown->second, viewport(), shown->first);
    return true;
}

std::optional<RowText> MessageListView::selectableText(std::size_t row) {
    if (row >= rows_.entries().size() || rows_.entries()[row].event)
        return std::nullopt;
    RowText text;
    delegate_.layoutRow(nullptr, rowRect(row), row, palette(), font(), nullptr, &text);
    if (text.text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> MessageListView::copyableText(std::size_t row) {
    const auto text = selectableText(row);
    if (!text)
        return std::nullopt;
    if (textSelection_ && textSelection_->row == row) {
        const TextSpan span = textSelection_->span();
        return text->text.mid(span.start, span.end - span.start);
    }
    return text->text;
}

void MessageListView::copyFromKeyboard() {
    // The text the pointer selected; without one, the text of the row the keyboard is on.
    std::optional<std::size_t> row;
    if (textSelection_) {
        row = textSelection_->row;
    } else if (const auto index = MessageListKeys::currentIndex(model_)) {
        if (const int found = rows_.rowOfMessage(*index); found >= 0)
            row = static_cast<std::size_t>(found);
    }
    const auto text = row ? copyableText(*row) : std::nullopt;
    if (text)
        QGuiApplication::clipboard()->setText(*text, QClipboard::Clipboard);
}

void MessageListView::setTextSelection(std::optional<TextSelection> selection) {
    // What is no longer selected is no longer offered for pasting either.
    if (!selection)
        withdrawPrimary();
    if (!textSelection_ && !selection)
        return;
    textSelection_ = selection;
    viewport()->update();
}

void MessageListView::offerPrimary(const QString& text) {
    offeredPrimary_ = text;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
}

void MessageListView::withdrawPrimary() {
    if (!offeredPrimary_)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && clipboard->ownsSelection() &&
        clipboard->text(QClipboard::Selection) == *offeredPrimary_)
        clipboard->clear(QClipboard::Selection);
    offeredPrimary_.reset();
}

void MessageListView::clickRow(std::size_t row, Qt::KeyboardModifiers modifiers) {
    const auto& entry = rows_.entries()[row];
    if (entry.event)
        return;
    MessageListKeys::click(model_, static_cast<std::size_t>(entry.message),
                           modifiers & Qt::ControlModifier, modifiers & Qt::ShiftModifier);
    viewport()->update();
}

void MessageListView::showPointerShape(const QPoint& at) {
    const auto row = rowAt(at);
    const auto text = row ? selectableText(*row) : std::nullopt;
    const bool overText = text && text->bounds.contains(at);
    if (overText == pointerOverText_)
        return;
    pointerOverText_ = overText;
    if (overText)
        viewport()->setCursor(Qt::IBeamCursor);
    else
        viewport()->unsetCursor();
}

void MessageListView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const QPoint at = event->position().toPoint();
    const auto row = rowAt(at);
    if (event->button() == Qt::LeftButton) {
        textPress_.reset();
        setTextSelection(std::nullopt);
    }
    if (!row || event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const auto& entry = rows_.entries()[*row];
    if (entry.event)
        return;
    const Message& message = model_.messages()[static_cast<std::size_t>(entry.message)];
    const auto values = TimelinePresenter::rowValues(model_, message);
    const QRect pick = MessageDelegate::pickBox(rowRect(*row), values.isContext);
    if (values.isPicking && pick.adjusted(-4, -4, 4, 4).contains(at)) {
        model_.togglePick(message.evidenceID());
        return;
    }
    // Shift and Control keep their row meanings on the text too.
    if ((event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) == Qt::NoModifier) {
        if (const auto text = selectableText(*row); text && text->bounds.contains(at)) {
            // Whether this selects text or the row shows only when the pointer moves or lets go.
            textPress_ = TextPress{*row, at, text->positionAt(at)};
            return;
        }
    }
    clickRow(*row, event->modifiers());
}

void MessageListView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (!textPress_ || !(event->buttons() & Qt::LeftButton)) {
        if (event->buttons() == Qt::NoButton)
            showPointerShape(at);
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    if (textPress_->wordChosen)
        return;
    if (!textPress_->dragging &&
        (at - textPress_->at).manhattanLength() < QApplication::startDragDistance())
        return;
    const auto text = selectableText(textPress_->row);
    if (!text)
        return;
    textPress_->dragging = true;
    setTextSelection(TextSelection{textPress_->row, textPress_->position, text->positionAt(at)});
}

void MessageListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !textPress_) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    const TextPress press = *textPress_;
    textPress_.reset();
    if (!press.dragging && !press.wordChosen) {
        // A click on the text that selected nothing is a click on the row.
        clickRow(press.row, {});
        return;
    }
    if (textSelection_ && textSelection_->span().isEmpty()) {
        setTextSelection(std::nullopt);
        return;
    }
    // The X11 primary selection holds what the pointer selected, as in any text field.
    if (const auto text = copyableText(press.row))
        offerPrimary(*text);
}

void MessageListView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const auto row = rowAt(at);
    if (row && event->button() == Qt::LeftButton &&
        (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) == Qt::NoModifier) {
        if (const auto text = selectableText(*row); text && text->bounds.contains(at)) {
            // The first press already clicked the row; the second chooses the word under it.
            const TextSpan word = text->wordAt(text->characterAt(at));
            textPress_ = TextPress{*row, at, word.end, false, true};
            setTextSelection(TextSelection{*row, word.start, word.end});
            return;
        }
    }
    mousePressEvent(event);
}

bool MessageListView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        event->accept();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

void MessageListView::contextMenuEvent(QContextMenuEvent* event) {
    std::optional<std::size_t> row;
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The Menu key and Shift+F10 act on the row the keyboard is on, and the menu hangs from
        // that row, never from whatever lies at the list's centre.
        const auto index = MessageListKeys::currentIndex(model_);
        if (!index)
            return;
        scrollToMessage(*index, QAbstractItemView::EnsureVisible);
        const int found = rows_.rowOfMessage(*index);
        if (found < 0)
            return;
        row = static_cast<std::size_t>(found);
        const QRect rect = rowRect(*row).intersected(viewport()->rect());
        at = viewport()->mapToGlobal(
            QPoint(rect.left() + sideMargin * 2,
                   std::min(rect.bottom(), rect.top() + fontMetrics().height() + 8)));
    } else {
        row = rowAt(viewport()->mapFrom(this, event->pos()));
    }
    if (!row)
        return;
    const auto& entry = rows_.entries()[*row];
    if (entry.event)
        return;
    // Copy: the edits below may rebuild the list and move the model's messages.
    const Message message = model_.messages()[static_cast<std::size_t>(entry.message)];
    const bool picked = model_.picked().contains(message.evidenceID());
    QMenu menu(this);
    // The selected text of this row, else all of its text; nothing of a wholly redacted one.
    const auto copyable = copyableText(*row);
    QAction* copy = menu.addAction(localizedText("Copy"), this, [text = copyable.value_or("")] {
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    });
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(copyable.has_value());
    menu.addSeparator();
    menu.addAction(localizedText("Redact Text"), this,
                   [this, message] { model_.redactText(model_.messagesForRowAction(message)); });
    menu.addAction(localizedText("Redact Attachments"), this, [this, message] {
        model_.redactAttachments(model_.messagesForRowAction(message));
    });
    menu.addAction(localizedText("Redact a Word\u2026"), this, [this, message] {
        if (!model_.selection().selected().contains(message.id))
            model_.selection().setSelected({message.id});
        model_.setShowRedactWord(true);
    });
    menu.addAction(localizedText("Remove Redaction"), this, [this, message] {
        model_.removeRedactions(model_.messagesForRowAction(message));
    });
    menu.addSeparator();
    menu.addAction(picked ? localizedText("Remove from Picked") : localizedText("Add to Picked"),
                   this, [this, message] {
                       model_.setIsPicking(true);
                       model_.togglePick(message.evidenceID());
                   });
    menu.setObjectName(QStringLiteral("timeline.rowMenu"));
    menu.exec(at);
}

} // namespace vellumark
