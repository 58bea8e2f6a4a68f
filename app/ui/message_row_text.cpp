// Hit testing on a row's text, with the layout the row draws it with.
#include "app/ui/message_row_text.h"

#include <QTextBoundaryFinder>
#include <algorithm>

#include "app/ui/ui_support.h"

namespace vellumark {

namespace {

constexpr char16_t blackoutBlock = 0x2588;

// The line a point's height falls on (the first above the text, the last below it), or -1 when
// the text has no line or the point is above or below it and `clampOutside` is off.
int lineAt(const QTextLayout& layout, qreal y, bool clampOutside) {
    const int count = layout.lineCount();
    if (count == 0)
        return -1;
    if (y < 0)
        return clampOutside ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        const QTextLine line = layout.lineAt(i);
        if (y < line.y() + line.height())
            return i;
    }
    return clampOutside ? count - 1 : -1;
}

} // namespace

int RowText::positionAt(QPointF point) const {
    QTextLayout layout(withLineSeparators(text), font);
    layOutParagraph(layout, width, Qt::AlignLeft, [](const QTextLine&) {});
    const QPointF local = point - QPointF(origin);
    if (local.y() < 0)
        return 0;
    const int index = lineAt(layout, local.y(), false);
    if (index < 0)
        return static_cast<int>(text.size());
    const int position = layout.lineAt(index).xToCursor(local.x());
    // The layout stands two characters for a CR LF pair, one line break in the text: past a
    // line's end the cursor falls between them, and the position goes before the pair.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.setPosition(position);
    if (characters.isAtBoundary())
        return position;
    return static_cast<int>(std::max<qsizetype>(characters.toPreviousBoundary(), 0));
}

int RowText::characterAt(QPointF point) const {
    const QString laid = withLineSeparators(text);
    QTextLayout layout(laid, font);
    layOutParagraph(layout, width, Qt::AlignLeft, [](const QTextLine&) {});
    const QPointF local = point - QPointF(origin);
    const int index = lineAt(layout, local.y(), true);
    if (index < 0)
        return 0;
    const QTextLine line = layout.lineAt(index);
    const int first = line.textStart();
    const int last = std::max(first, first + line.textLength() - 1);
    int at = std::clamp(line.xToCursor(local.x(), QTextLine::CursorOnCharacter), first, last);
    // Past the end of a line the pointer is on the line's last word, not on its line break.
    while (at > first && (laid[at] == QChar::LineSeparator || laid[at] == QChar(0x200B)))
        --at;
    return at;
}

TextSpan RowText::wordAt(int character) const {
    if (text.isEmpty())
        return {};
    const int size = static_cast<int>(text.size());
    const int at = std::clamp(character, 0, size - 1);
    if (text[at] == QChar(blackoutBlock)) {
        // A hidden word is one block of black-out characters, whatever the letters were.
        int start = at;
        int end = at + 1;
        while (start > 0 && text[start - 1] == QChar(blackoutBlock))
            --start;
        while (end < size && text[end] == QChar(blackoutBlock))
            ++end;
        return {start, end};
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(at);
    const auto start = finder.isAtBoundary() ? at : finder.toPreviousBoundary();
    finder.setPosition(at);
    const auto end = finder.toNextBoundary();
    return {static_cast<int>(std::max<qsizetype>(start, 0)),
            end < 0 ? size : static_cast<int>(end)};
}

} // namespace vellumark
