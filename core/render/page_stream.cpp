// Pagination of rows.
#include "core/render/page_stream.h"

#include <algorithm>
#include <utility>

namespace vellumark {

Row spacerRow(double height, bool keepWithNext) {
    Row row;
    row.height = height;
    row.isSpacer = true;
    row.keepWithNext = keepWithNext;
    return row;
}

PageStream::PageStream(PageGeometry geometry, PageSink onPage)
    : geometry_(geometry), onPage_(std::move(onPage)), y_(geometry.contentTop) {}

bool PageStream::fits(double needed) const {
    return needed <= geometry_.bottomLimit() - y_ + 0.01;
}

bool PageStream::flush(bool force) {
    if (stopped_)
        return false;
    const double pageHeight = geometry_.bottomLimit() - geometry_.contentTop;
    std::size_t j = 0;
    for (; j < pending.size(); ++j) {
        double needed = pending[j].height;
        if (pending[j].keepWithNext) {
            double sum = 0;
            std::size_t k = j;
            bool complete = false;
            for (; k < pending.size(); ++k) {
                sum += pending[k].height;
                if (!pending[k].keepWithNext) {
                    complete = true;
                    break;
                }
            }
            if (!complete && !force) {
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(j));
                return true;
            }
            needed = std::min(sum, pageHeight);
        }
        if (!place(std::move(pending[j]), needed))
            return false;
    }
    pending.clear();
    return true;
}

bool PageStream::place(Row row, double needed) {
    if (!current_ && !finishPage())
        return false;
    if (row.isSpacer && current_->rows.empty())
        return true;
    // A row taller than a whole page cannot be kept whole anywhere: it starts where it is and is
    // cut between its lines instead of leaving the rest of this page empty.
    const bool tallerThanPage =
        !row.isSpacer && row.height > geometry_.bottomLimit() - geometry_.contentTop + 0.01;
    if (!current_->rows.empty() && !fits(needed) && !tallerThanPage) {
        std::optional<Bubble> last;
        for (auto it = current_->rows.rbegin(); it != current_->rows.rend(); ++it) {
            if (!it->row.isSpacer) {
                last = it->row.bubble;
                break;
            }
        }
        if (!finishPage())
            return false;
        if (row.bubble && last && last->id == row.bubble->id)
            continuationFor_ = row.bubble;
        if (row.isSpacer)
            return true;
    }
    const bool startsPage = current_->rows.empty();
    if (!row.isSpacer) {
        if (startsPage) {
            ContinuationRef repeat;
            if (continuationFor_ && row.bubble && continuationFor_->id == row.bubble->id)
                repeat = row.bubble->continuation;
            else
                repeat = row.continuation;
            if (repeat) {
                current_->rows.push_back(PlacedRow{repeat->row, y_});
                y_ += repeat->row.height;
            }
        }
        continuationFor_.reset();
    }

    // A row that does not fit on the page it starts (or is taller than any page) would run into
    // the footer and off the page: it is cut between its lines and the rest continues on the
    // next page.
    if (!row.isSpacer && !fits(row.height) && (startsPage || tallerThanPage)) {
        auto parts = RowSplit::split(row, geometry_.bottomLimit() - y_);
        if (!parts && !startsPage) {
            // Not even its first line fits below the rows already here: start it on a new page.
            if (!finishPage())
                return false;
            return place(std::move(row), needed);
        }
        if (parts) {
            auto& [top, rest] = *parts;
            std::optional<Bubble> bubble = top.bubble;
            std::optional<std::int64_t> anchor = top.anchorMessage;
            current_->rows.push_back(PlacedRow{std::move(top), y_});
            if (anchor && onAnchor)
                onAnchor(*anchor, pageCount_);
            if (!finishPage())
                return false;
            if (bubble)
                continuationFor_ = bubble;
            rest.continuation = nullptr;
            double restHeight = rest.height;
            return place(std::move(rest), restHeight);
        }
    }

    std::optional<std::int64_t> anchor = row.anchorMessage;
    double height = row.height;
    current_->rows.push_back(PlacedRow{std::move(row), y_});
    if (anchor && onAnchor)
        onAnchor(*anchor, pageCount_);
    y_ += height;
    return true;
}

bool PageStream::handOut(Page page) {
    std::int64_t index = pageCount_;
    ++pageCount_;
    if (!onPage_(std::move(page), index)) {
        stopped_ = true;
        return false;
    }
    return true;
}

// A page with no row is never handed out. A spacer that did not fit below the last row ended
// the page before it and left this one open; a section that starts here, or the end of the
// stream, would otherwise give a blank page its own number.
bool PageStream::finishPage() {
    if (stopped_)
        return false;
    if (current_ && !current_->rows.empty()) {
        Page page = std::move(*current_);
        current_.reset();
        if (!handOut(std::move(page)))
            return false;
    }
    current_ = Page{{}, showsHeader};
    y_ = geometry_.contentTop;
    return true;
}

std::optional<std::int64_t> PageStream::finish() {
    if (!flush(true))
        return std::nullopt;
    if (current_ && !current_->rows.empty()) {
        Page page = std::move(*current_);
        current_.reset();
        if (!handOut(std::move(page)))
            return std::nullopt;
    }
    current_.reset();
    // Nothing at all still makes one page.
    if (pageCount_ == 0 && !handOut(Page{{}, true}))
        return std::nullopt;
    return pageCount_;
}

namespace RowSplit {

namespace {
double opTop(const DrawOp& op) {
    if (const auto* image = std::get_if<ImageOp>(&op))
        return image->rect.y;
    return 0;
}

// Cuts a rectangle to the band [from, to) of the row and moves it up by `from`.
std::optional<Rect> band(Rect rect, double from, double to) {
    double top = std::max(rect.y, from);
    double bottom = std::min(rect.y + rect.height, to);
    if (bottom <= top)
        return std::nullopt;
    return Rect{rect.x, top - from, rect.width, bottom - top};
}
} // namespace

std::optional<std::pair<Row, Row>> split(const Row& row, double cut) {
    double c = std::min(cut, row.height);
    // Lower the cut until no line or image straddles it.
    for (bool moved = true; moved && c > 0;) {
        moved = false;
        for (const DrawOp& op : row.ops) {
            if (const auto* text = std::get_if<TextOp>(&op)) {
                for (const LineSpec& line : text->lines) {
                    if (line.top < c - 0.01 && line.bottom > c + 0.01) {
                        c = line.top;
                        moved = true;
                    }
                }
            } else if (const auto* image = std::get_if<ImageOp>(&op)) {
                double top = opTop(op);
                if (top < c - 0.01 && top + image->rect.height > c + 0.01 && top > 0) {
                    c = top;
                    moved = true;
                }
            }
        }
    }
    if (c <= 0.5 || c >= row.height - 0.01)
        return std::nullopt;

    Row top;
    Row rest;
    top.height = c;
    rest.height = row.height - c;
    top.bubble = rest.bubble = row.bubble;
    top.anchorMessage = row.anchorMessage;
    top.continuation = row.continuation;
    top.keepWithNext = false;
    rest.keepWithNext = row.keepWithNext;
    for (const DrawOp& op : row.ops) {
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, TextOp>) {
                    TextOp above{value.text, {}};
                    TextOp below{value.text, {}};
                    for (LineSpec line : value.lines) {
                        if (line.top < c - 0.01) {
                            above.lines.push_back(line);
                        } else {
                            line.baseline -= c;
                            line.top -= c;
                            line.bottom -= c;
                            below.lines.push_back(line);
                        }
                    }
                    if (!above.lines.empty())
                        top.ops.emplace_back(std::move(above));
                    if (!below.lines.empty())
                        rest.ops.emplace_back(std::move(below));
                } else if constexpr (std::is_same_v<T, ImageOp>) {
                    if (value.rect.y < c - 0.01) {
                        top.ops.emplace_back(value);
                    } else {
                        ImageOp moved = value;
                        moved.rect.y -= c;
                        rest.ops.emplace_back(std::move(moved));
                    }
                } else {
                    if (auto upper = band(value.rect, 0, c))
                        top.ops.emplace_back(T{*upper, value.color});
                    if (auto lower = band(value.rect, c, row.height))
                        rest.ops.emplace_back(T{*lower, value.color});
                }
            },
            op);
    }
    return std::pair{std::move(top), std::move(rest)};
}

} // namespace RowSplit

} // namespace vellumark
