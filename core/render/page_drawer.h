// Draws the pages a drawing pass hands out: bubble backgrounds, boxes over redacted text, the
// rows' operations, placeholders for unreadable images, header, footer and watermark.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/render/attributed_text.h"
#include "core/render/layout_types.h"
#include "core/render/page_image.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace vellumark {

namespace render_detail {
class TwinTable;
}
namespace color_glyphs {
class Inks;
}
class LineCache;

// A page made ready to paint on a worker: its images decoded into surfaces and its lines shaped.
struct PreparedPage;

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

    // Pages are drawn on the workers of `pool`, which must outlive the drawer; the context must
    // outlive it too.
    PageDrawer(cairo_t* context, PageGeometry geometry, Fonts fonts, Texts texts, WorkerPool& pool);
    ~PageDrawer();
    PageDrawer(const PageDrawer&) = delete;
    PageDrawer& operator=(const PageDrawer&) = delete;

    // Draws a batch of pages in a pipeline of three stages that run side by side: while the
    // caller lays out the next batch, each page of this batch is made ready on a worker (images
    // decoded, every line shaped on the worker's own fonts), and the writer thread paints the
    // previous batch into the PDF context in page order. Only the writer draws with cairo's fonts,
    // so the workers never wait for the font lock; painting is the one serial stage and overlaps
    // everything else; at most three batches are held at once.
    // `afterPage` runs on the calling thread, with its number, once a page is in the PDF; false
    // from it stops the drawing (cancelled) and drawPages gives false.
    bool drawPages(std::vector<PageJob> jobs, const std::function<bool(std::int64_t)>& afterPage);
    // Waits until every page handed over is drawn and in the PDF context and runs `afterPage` for
    // those not yet told; false when it said stop. Call before finishing the context.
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

    static constexpr const char* unreadableImageText = "Attachment could not be read from the export copy";

private:
    // Where one page is drawn, and what drawing it found.
    struct Canvas {
        cairo_t* cr = nullptr;
        std::set<std::string> failedImages;
        std::int64_t embeddedImages = 0;
    };
    // The lines every page repeats (header, footer's left text, watermark), shaped once.
    struct SharedLines;
    std::unique_ptr<PreparedPage> preparePage(PageJob job) const;
    void drawPage(Canvas& canvas, const PreparedPage& page) const;
    void drawBubbles(Canvas& canvas, const Page& page) const;
    void drawHeader(Canvas& canvas) const;
    void drawFooter(Canvas& canvas, const PreparedPage& page) const;
    void drawWatermark(Canvas& canvas) const;
    void drawImage(Canvas& canvas, cairo_surface_t* image, int width, int height, Rect rect) const;

    // A page made ready on a worker, waiting to be painted into the PDF.
    struct Drawn {
        // Its lines are let go on the workers once it is painted.
        std::unique_ptr<PreparedPage> page;
        std::int64_t pageNumber = 0;
        std::set<std::string> failedImages;
        std::int64_t embeddedImages = 0;
        // Why painting the page into the PDF failed.
        std::optional<std::string> failure;
        Drawn();
        Drawn(Drawn&&) noexcept;
        Drawn& operator=(Drawn&&) noexcept;
        ~Drawn();
    };
    void writePages(std::stop_token stop);
    // Waits for the writer's batch, then tells its pages; false when `afterPage` said stop.
    bool collectWritten(const std::function<bool(std::int64_t)>& afterPage);
    static void release(std::vector<Drawn>& pages);
    // Waits for the batch on the workers and hands it to the writer once the writer is free.
    bool passPreparedToWriter(const std::function<bool(std::int64_t)>& afterPage);

    cairo_t* cr_;
    PageGeometry geometry_;
    Fonts fonts_;
    Texts texts_;
    std::unique_ptr<SharedLines> shared_;
    std::int64_t pageIndex_ = 0;
    std::set<std::string> failedImages_;
    std::int64_t embeddedImages_ = 0;
    std::optional<Failure> failure_;
    WorkerPool& pool_;
    // The writer's cairo twins, which the workers swap into the lines they make ready.
    std::unique_ptr<render_detail::TwinTable> twins_;
    // The ink of the colour glyphs of the writer's fonts, for the workers that take them out.
    std::unique_ptr<color_glyphs::Inks> inks_;
    // Each worker's lines kept to be drawn again, used by that worker alone.
    LineCache& lineCache() const;
    mutable std::mutex lineCachesLock_;
    mutable std::unordered_map<std::thread::id, std::unique_ptr<LineCache>> lineCaches_;

    // The batch the writer thread plays into `cr_`; only the writer touches `cr_` while `writing_`.
    std::mutex writeLock_;
    std::condition_variable_any writeWake_;
    std::vector<Drawn> written_;
    bool writing_ = false;
    std::jthread writer_;

    // Pages in the PDF whose lines the workers let go with the next batch.
    std::vector<std::unique_ptr<PreparedPage>> painted_;

    // The batch being drawn on the workers, filled when `preparing_` is ready.
    std::vector<PageJob> jobs_;
    std::vector<Drawn> prepared_;
    std::future<void> preparing_;
};

} // namespace vellumark
