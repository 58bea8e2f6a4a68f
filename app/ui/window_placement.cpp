// Fitting a window and its frame to the screen's free area.
#include "app/ui/window_placement.h"

#include <algorithm>

namespace vellumark::WindowPlacement {

Placement place(const QRect& available, const QMargins& frame, QSize preferred, QSize minimum,
                QPoint frameTopLeft) {
    const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize room = available.size() - frameSize;
    Placement out;
    if (minimum.width() > room.width() || minimum.height() > room.height()) {
        out.maximized = true;
        out.size = minimum;
        out.frameTopLeft = available.topLeft();
        return out;
    }
    out.size = preferred.expandedTo(minimum).boundedTo(room);
    const QSize outer = out.size + frameSize;
    // The size fits, so each range below is not empty.
    out.frameTopLeft = QPoint(std::clamp(frameTopLeft.x(), available.left(),
                                         available.left() + available.width() - outer.width()),
                              std::clamp(frameTopLeft.y(), available.top(),
                                         available.top() + available.height() - outer.height()));
    return out;
}

} // namespace vellumark::WindowPlacement
