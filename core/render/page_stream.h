// Flows rows into pages: runs kept together, bubbles carried across a page break with their
// continuation row, rows taller than a page cut between their lines.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/render/layout_types.h"

namespace vellumark {

class PageStream {
public:
    // Gets each finished page and its 0-based index; false stops the stream (cancelled).
    using PageSink = std::function<bool(Page&&, std::int64_t)>;
    using AnchorSink = std::function<void(std::int64_t anchor, std::int64_t pageIndex)>;

    PageStream(PageGeometry geometry, PageSink onPage);

    AnchorSink onAnchor;
    std::vector<Row> pending;
    bool showsHeader = true;

    // Each returns false once the page sink has stopped the stream; the stream is then abandoned.
    bool flush(bool force);
    // Hands out the current page, unless it holds no row, and opens an empty one.
    bool finishPage();
    // The number of pages handed out, or none when the sink stopped the stream.
    std::optional<std::int64_t> finish();

    std::int64_t pageCount() const { return pageCount_; }
    double y() const { return y_; }
    bool hasPage() const { return current_.has_value(); }
    const PageGeometry& geometry() const { return geometry_; }

private:
    bool place(Row row, double needed);
    bool handOut(Page page);
    bool fits(double needed) const;

    PageGeometry geometry_;
    PageSink onPage_;
    std::int64_t pageCount_ = 0;
    std::optional<Page> current_;
    double y_ = 0;
    std::optional<Bubble> continuationFor_;
    bool stopped_ = false;
};

namespace RowSplit {
// Cuts a row at or above `cut` points from its top, between lines and images, so both parts keep
// whole lines. None when no cut above 0 exists (a single line taller than the space).
std::optional<std::pair<Row, Row>> split(const Row& row, double cut);
} // namespace RowSplit

} // namespace vellumark
