// Where a window opens: as large as it would like within the screen's free area, its frame
// included, and moved so the whole frame lies on that area; maximized where its smallest size
// fits only without the frame.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace vellumark::WindowPlacement {

// The frame assumed around a window until the window manager has framed it and said how wide
// the frame is: a title bar and thin borders, a little more than most desktops draw.
inline constexpr QMargins assumedFrame{4, 32, 4, 4};

struct Placement {
    // The window fits at its smallest size only without its frame: it opens maximized.
    bool maximized = false;
    // The window's own size, without its frame (when maximized, the size it returns to).
    QSize size;
    // Where the frame's top left corner goes.
    QPoint frameTopLeft;
};

// Whether a window of `size` with a frame of `frameSize` (the frame's widths added up) around it
// lies wholly on a free area of `available` size.
bool fitsWithFrame(QSize available, QSize frameSize, QSize size);

// Places a window that would like `preferred` (never less than `minimum`) on the free area
// `available` with the frame `frame` drawn around it, its frame's top left corner now at
// `frameTopLeft`: the size is bounded by the free area less the frame, and the frame is moved
// the least that puts it wholly inside the free area, or its top left part where it is larger.
// Where the window at `minimum` fits only without its frame it is maximized.
Placement place(const QRect& available, const QMargins& frame, QSize preferred, QSize minimum,
                QPoint frameTopLeft);

} // namespace vellumark::WindowPlacement
