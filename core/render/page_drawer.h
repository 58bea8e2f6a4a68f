// Draws the pages a drawing pass hands out: bubble backgrounds, boxes over redacted text, the
// rows' operations, placeholders for unreadable images, header, footer and watermark.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/render/attributed_text.h"
#include "core/render/layout_types.h"
#include "core/render/page_image.h"

typedef struct _cairo cairo_t;

namespace vellumark {

struct PreparedPage {
    Page page;
    // For each placed row, for each operation: the decoded image of an image operation.
    std::vector<std::vector<std::optional<PageImage>>> images;
};

// One page to draw: its rows, its number, the total and its Bates label.
struct PageJob {
    Page page;
    std::int64_t pageNumber = 0;
    std::int64_t total = 0;
    std::optional<std::string> batesLabel;
};

class WorkerPool;

class PageDrawer {
public:
    struct Texts {
        std::string headerTitle;
        std::optional<std::string> exhibitLabel;
        std::optional<std::string> footerLeft;
        std::optional<std::string> watermark;
    };

    // Pages are drawn on the workers of `pool`, which must outlive the drawer.
    PageDrawer(cairo_t* context, PageGeometry geometry, Fonts fonts, Texts texts, WorkerPool& pool);

    // Draws a batch of pages: each page is drawn on a worker thread into a recording of its own
    // (images decoded, text shaped there), then the recordings are played into the PDF context
    // on the calling thread, in order. `afterPage` runs after each page is in the PDF, with its
    // number; false from it stops the batch (cancelled) and drawPages gives false.
    bool drawPages(std::vector<PageJob> jobs, const std::function<bool(std::int64_t)>& afterPage);

    const std::set<std::string>& failedImages() const { return failedImages_; }
    std::int64_t embeddedImages() const { return embeddedImages_; }

    static constexpr const char* unreadableImageText = "Attachment could not be read from the export copy";

private:
    // Where one page is drawn, and what drawing it found.
    struct Canvas {
        cairo_t* cr = nullptr;
        std::set<std::string> failedImages;
        std::int64_t embeddedImages = 0;
    };
    PreparedPage preparePage(Page page) const;
    void drawPage(Canvas& canvas, const PreparedPage& page, std::int64_t pageNumber, std::int64_t total,
                  const std::optional<std::string>& batesLabel) const;
    void drawBubbles(Canvas& canvas, const Page& page) const;
    void drawHeader(Canvas& canvas) const;
    void drawFooter(Canvas& canvas, std::int64_t pageNumber, std::int64_t total,
                    const std::optional<std::string>& batesLabel) const;
    void drawWatermark(Canvas& canvas) const;
    void drawPlaceholder(Canvas& canvas, std::string_view text, Rect rect) const;
    void drawImage(Canvas& canvas, const PageImage& image, Rect rect) const;

    cairo_t* cr_;
    PageGeometry geometry_;
    Fonts fonts_;
    Texts texts_;
    std::int64_t pageIndex_ = 0;
    std::set<std::string> failedImages_;
    std::int64_t embeddedImages_ = 0;
    WorkerPool& pool_;
};

} // namespace vellumark
