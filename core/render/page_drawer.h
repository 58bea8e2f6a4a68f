// Draws the pages a drawing pass hands out: bubble backgrounds, boxes over redacted text, the
// rows' operations, placeholders for unreadable images, header, footer and watermark; each page
// is written as its PDF content on a worker, and the pages go into the file in order.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/render/attributed_text.h"
#include "core/render/layout_types.h"
#include "core/render/page_content.h"
#include "core/render/page_image.h"
#include "core/render/pdf_file.h"

namespace vellumark {

namespace Pdf {
class Fonts;
}
namespace ColorGlyphs {
class Inks;
}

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

    // Pages are drawn on the workers of `pool` and written into `file` with `fonts`; the three
    // must outlive the drawer. The pictures of every worker are decoded within the decode budget
    // the process shares; `isCancelled` is asked on the calling thread while a batch is drawn:
    // once it says so, workers waiting for room to decode a picture stop waiting.
    PageDrawer(Pdf::File& file, Pdf::Fonts& fonts, PageGeometry geometry, Fonts textFonts,
               Texts texts, WorkerPool& pool, std::function<bool()> isCancelled = {});
    ~PageDrawer();
    PageDrawer(const PageDrawer&) = delete;
    PageDrawer& operator=(const PageDrawer&) = delete;

    // Draws a batch of pages while the caller lays out the next one: each page is made ready and
    // written as its content stream on a worker (images decoded, every line shaped and its glyphs
    // written), side by side with the other pages of the batch; the previous batch goes into the
    // file first, in page order. At most two batches are held at once.
    // `afterPage` runs on the calling thread, with its number, once a page is in the file; false
    // from it stops the drawing (cancelled) and drawPages gives false.
    bool drawPages(std::vector<PageJob> jobs, const std::function<bool(std::int64_t)>& afterPage);
    // Waits until every page handed over is in the file and runs `afterPage` for those not yet
    // told; false when it said stop. Call before finishing the file.
    bool finish(const std::function<bool(std::int64_t)>& afterPage);

    // The first page whose drawing failed, and why; drawPages and finish give false once there
    // is one, and nothing after it reaches the PDF.
    struct Failure {
        std::int64_t pageNumber = 0;
        std::string reason;
    };
    const std::optional<Failure>& failure() const { return failure_; }

    const std::set<std::string>& failedImages() const { return failedImages_; }
    std::int64_t embeddedImages() const { return embeddedImages_; }

    static constexpr const char* unreadableImageText =
        "Attachment could not be read from the export copy";

private:
    // The lines every page repeats (header, footer's left text, watermark), shaped once by each
    // worker, and the lines that worker keeps to draw again.
    struct WorkerLines;
    WorkerLines& workerLines() const;

    // A page drawn on a worker, waiting to go into the file.
    struct Drawn {
        std::int64_t pageNumber = 0;
        Pdf::File::Page content;
        std::set<std::string> failedImages;
        std::int64_t embeddedImages = 0;
        // Why drawing the page failed.
        std::optional<std::string> failure;
        // Drawn after the drawing was stopped: its pictures may be missing, it is never written.
        bool stopped = false;
    };
    Drawn drawPage(PageJob job) const;
    void drawBubbles(PageContent& content, const Page& page) const;
    void drawHeader(PageContent& content, const WorkerLines& lines) const;
    void drawWatermark(PageContent& content, const WorkerLines& lines) const;
    // Waits for the batch on the workers and writes its pages into the file in order; false when
    // `afterPage` said stop or a page failed.
    bool writeDrawn(const std::function<bool(std::int64_t)>& afterPage);

    Pdf::File& file_;
    Pdf::Fonts& pdfFonts_;
    PageGeometry geometry_;
    Fonts fonts_;
    Texts texts_;
    WorkerPool& pool_;
    std::function<bool()> isCancelled_;
    // Stops the workers' decodes: a cancellation, or the drawer going away.
    std::stop_source stop_;
    std::unique_ptr<SharedPictures> pictures_;
    std::unique_ptr<ColorGlyphs::Inks> inks_;
    std::set<std::string> failedImages_;
    std::int64_t embeddedImages_ = 0;
    std::optional<Failure> failure_;
    mutable std::mutex workerLinesLock_;
    mutable std::unordered_map<std::thread::id, std::unique_ptr<WorkerLines>> workerLines_;

    // The batch being drawn on the workers, filled when `drawing_` is ready.
    std::vector<PageJob> jobs_;
    std::vector<Drawn> drawn_;
    std::future<void> drawing_;
};

} // namespace vellumark
