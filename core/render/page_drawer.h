// Draws the pages a drawing pass hands out: bubble backgrounds, boxes over redacted text, the
// rows' operations, placeholders for unreadable images, header, footer and watermark.
#pragma once

#include <cstdint>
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

class PageDrawer {
public:
    struct Texts {
        std::string headerTitle;
        std::optional<std::string> exhibitLabel;
        std::optional<std::string> footerLeft;
        std::optional<std::string> watermark;
    };

    PageDrawer(cairo_t* context, PageGeometry geometry, Fonts fonts, Texts texts);

    // Loads the images of a batch of pages on several threads.
    std::vector<PreparedPage> preparePages(std::vector<Page> pages);
    // Draws one page on the calling thread.
    void drawPage(const PreparedPage& page, std::int64_t pageNumber, std::int64_t total,
                  const std::optional<std::string>& batesLabel);

    const std::set<std::string>& failedImages() const { return failedImages_; }
    std::int64_t embeddedImages() const { return embeddedImages_; }

    static constexpr const char* unreadableImageText = "Attachment could not be read from the export copy";

private:
    void drawBubbles(const Page& page);
    void drawHeader();
    void drawFooter(std::int64_t pageNumber, std::int64_t total, const std::optional<std::string>& batesLabel);
    void drawWatermark();
    void drawPlaceholder(std::string_view text, Rect rect);
    void fill(Rect rect, const Color& color);
    void stroke(Rect rect, const Color& color);
    void drawImage(const PageImage& image, Rect rect);

    cairo_t* cr_;
    PageGeometry geometry_;
    Fonts fonts_;
    Texts texts_;
    std::int64_t pageIndex_ = 0;
    std::set<std::string> failedImages_;
    std::int64_t embeddedImages_ = 0;
};

} // namespace vellumark
