// A timeline row's message text as the user sees it, for selecting and copying: the text with
// black-out characters where it is redacted (never the hidden words), where its lines lie, and
// which position or word a point falls on.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

namespace vellumark {

// A stretch of a row's shown text, in UTF-16 positions.
struct TextSpan {
    int start = 0;
    int end = 0;
    bool isEmpty() const { return end <= start; }
};

// The selectable text of one message row, at the place the row draws it (viewport coordinates).
// A wholly redacted text has none.
struct RowText {
    // As shown: black-out characters in place of the redacted parts, line breaks as stored.
    QString text;
    QFont font;
    // The top left of the first line, and the width the lines wrap at.
    QPoint origin;
    int width = 0;
    // Where its lines' text lies; a press inside starts a text selection.
    QRect bounds;

    // The position between characters nearest to `point`: the start above the text, the end
    // below it.
    int positionAt(QPointF point) const;
    // The character under `point` (the last one of its line past the line's end).
    int characterAt(QPointF point) const;
    // The word, run of blanks or black-out block at a character.
    TextSpan wordAt(int character) const;
};

} // namespace vellumark
