// Fitting a window and its frame to the screen's free area.
#include "app/ui/window_placement.h"

#include <algorithm>

namespace vellumark::WindowPlacement {

bool fitsWithFrame(QSize available, QSize frameSize, QSize size) {
    return size.width() + frameSize.width() <= available.width() &&
           size.height() + frameSize.height() <= available.height();
}

Placement place(const QRect& available, const QMargins& frame, QSize preferred, QSize minimum,
                QPoint frameTopLeft) {
    const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize room = available.size() - frameSize;
    const bool fitsAlone = fitsWithFrame(available.size(), QSize(0, 0), minimum);
    const bool fitsFramed = fitsWithFrame(available.size(), frameSize, minimum);
    Placement out;
    out.size = preferred.boundedTo(room).expandedTo(minimum);
    // Where the window fits but its frame does not, maximized it shows all it can. Where not even
    // the window fits, maximizing would squeeze it below its smallest size wherever nothing keeps
    // to that size: it stays a window, its title bar on the free area where the user can take
    // hold of it.
    out.maximized = fitsAlone && !fitsFramed;
    const QSize outer = out.size + frameSize;
    out.frameTopLeft =
        QPoint(std::clamp(frameTopLeft.x(), available.left(),
                          std::max(available.left(),
                                   available.left() + available.width() - outer.width())),
               std::clamp(frameTopLeft.y(), available.top(),
                          std::max(available.top(),
                                   available.top() + available.height() - outer.height())));
    return out;
}

} // namespace vellumark::WindowPlacement
