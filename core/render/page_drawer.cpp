// Page drawing into the PDF context. Workers make each page ready (images decoded into surfaces,
// every line shaped on the worker's own FreeType fonts); the writer thread alone paints with
// cairo's fonts, so it never waits for a worker to let go of the font lock.
#include "core/render/page_drawer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

#include <cairo.h>

#include "core/base/unicode_properties.h"
#include "core/render/color_glyphs.h"
#include "core/render/worker_pool.h"
#include "core/render/detail/pango_text.h"
#include "core/render/detail/text_lock.h"
#include "core/render/typesetter.h"

namespace vellumark {

namespace {
void setColor(cairo_t* cr, const Color& color) {
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
}

// Header, footer and watermark are one line each: tabs and line breaks in them are spaces.
PageDrawer::Texts onOneLine(PageDrawer::Texts texts) {
    auto flatten = [](std::optional<std::string>& text) {
        if (text)
            text = singleLine(*text);
    };
    texts.headerTitle = singleLine(texts.headerTitle);
    flatten(texts.exhibitLabel);
    flatten(texts.footerLeft);
    flatten(texts.watermark);
    return texts;
}
} // namespace

// A page ready to paint: for each placed row and each operation, the lines of a text operation
// and the picture or placeholder of an image operation; and the footer's own lines.
struct PreparedPage {
    struct Image {
        // Null when the file could not be read; then `placeholder` says so.
        cairo_surface_t* surface = nullptr;
        bool decoded = false;
        int width = 0;
        int height = 0;
        std::optional<DrawableLine> placeholder;
    };
    struct Op {
        std::vector<DrawableLine> lines;
        std::optional<Image> image;
    };
    Page page;
    std::int64_t pageNumber = 0;
    std::vector<std::vector<Op>> ops;
    std::optional<DrawableLine> pageLine;
    std::optional<DrawableLine> batesLine;

    PreparedPage() = default;
    PreparedPage(const PreparedPage&) = delete;
    PreparedPage& operator=(const PreparedPage&) = delete;
    ~PreparedPage() { releaseImages(); }

    // The pictures go on the thread that painted them, once the page is in the PDF.
    void releaseImages() {
        for (auto& row : ops)
            for (Op& op : row)
                if (op.image && op.image->surface) {
                    cairo_surface_destroy(op.image->surface);
                    op.image->surface = nullptr;
                }
    }
};

struct PageDrawer::SharedLines {
    std::optional<DrawableLine> exhibitLabel;
    std::optional<DrawableLine> headerTitle;
    std::optional<DrawableLine> footerLeft;
    std::optional<DrawableLine> watermark;
};

PageDrawer::Drawn::Drawn() = default;
PageDrawer::Drawn::Drawn(Drawn&&) noexcept = default;
PageDrawer::Drawn& PageDrawer::Drawn::operator=(Drawn&&) noexcept = default;
PageDrawer::Drawn::~Drawn() = default;

PageDrawer::PageDrawer(cairo_t* context, PageGeometry geometry, Fonts fonts, Texts texts, WorkerPool& pool)
    : cr_(context), geometry_(geometry), fonts_(std::move(fonts)), texts_(onOneLine(std::move(texts))),
      shared_(std::make_unique<SharedLines>()), pool_(pool), twins_(std::make_unique<render_detail::TwinTable>()),
      inks_(std::make_unique<color_glyphs::Inks>()) {
    const double width = geometry_.contentWidth();
    double labelWidth = 0;
    if (texts_.exhibitLabel && !texts_.exhibitLabel->empty()) {
        shared_->exhibitLabel =
            truncatedLine(attributedText(*texts_.exhibitLabel, fonts_.smallBold, Palette::text), 0.3 * width);
        labelWidth = shared_->exhibitLabel->width();
    }
    AttributedText title = attributedText(texts_.headerTitle, fonts_.small, Palette::text);
    title.setParagraphDirection(WritingDirection::leftToRight);
    shared_->headerTitle = truncatedLine(title, width - labelWidth - 16);
    if (texts_.footerLeft && !texts_.footerLeft->empty())
        shared_->footerLeft =
            truncatedLine(attributedText(*texts_.footerLeft, fonts_.meta, Palette::secondaryText), 0.33 * width);
    if (texts_.watermark)
        shared_->watermark = truncatedLine(attributedText(*texts_.watermark, fonts_.watermark, Palette::watermark),
                                           geometry_.size.height);
    writer_ = std::jthread([this](std::stop_token stop) { writePages(stop); });
}

PageDrawer::~PageDrawer() {
    if (preparing_.valid())
        preparing_.wait();
    release(prepared_);
    {
        // The writer finishes the page it is on; the rest of its batch is dropped unpainted.
        std::unique_lock lock(writeLock_);
        writer_.request_stop();
        writeWake_.notify_all();
        writeWake_.wait(lock, [&] { return !writing_; });
    }
    writer_.join();
    release(written_);
    std::lock_guard textGuard(render_detail::textLock());
    painted_.clear();
    lineCaches_.clear();
    shared_.reset();
}

LineCache& PageDrawer::lineCache() const {
    std::lock_guard guard(lineCachesLock_);
    auto& cache = lineCaches_[std::this_thread::get_id()];
    if (!cache)
        cache = std::make_unique<LineCache>();
    return *cache;
}

void PageDrawer::release(std::vector<Drawn>& pages) {
    std::lock_guard textGuard(render_detail::textLock());
    pages.clear();
}

void PageDrawer::writePages(std::stop_token stop) {
    render_detail::publishTwins(twins_.get());
    std::unique_lock lock(writeLock_);
    while (true) {
        writeWake_.wait(lock, stop, [&] { return writing_; });
        if (stop.stop_requested()) {
            writing_ = false;
            writeWake_.notify_all();
            return;
        }
        // The batch is the writer's alone until `writing_` drops: nobody else reads it meanwhile.
        lock.unlock();
        for (Drawn& drawn : written_) {
            // Once a page failed, the pages after it would only follow a gap.
            if (stop.stop_requested() || drawn.failure)
                break;
            std::lock_guard textGuard(render_detail::textLock());
            Canvas canvas{cr_, {}, 0};
            drawPage(canvas, *drawn.page);
            cairo_show_page(cr_);
            // The lines of every page are drawn through Pango once, which gives them cairo's
            // fonts here; from then on they are drawn as glyph runs like the pages' own lines.
            for (const auto* line : {&shared_->exhibitLabel, &shared_->headerTitle, &shared_->footerLeft,
                                     &shared_->watermark})
                if (*line)
                    (*line)->prepareGlyphs(*inks_);
            drawn.failedImages = std::move(canvas.failedImages);
            drawn.embeddedImages = canvas.embeddedImages;
            // Its lines are let go on the workers with the next batch, off this serial stage.
            drawn.page->releaseImages();
            // A context in error draws nothing more, silently: the page that put it there is
            // the one that failed.
            if (cairo_status_t status = cairo_status(cr_); status != CAIRO_STATUS_SUCCESS) {
                drawn.failure = cairo_status_to_string(status);
                break;
            }
        }
        lock.lock();
        writing_ = false;
        writeWake_.notify_all();
    }
}

bool PageDrawer::collectWritten(const std::function<bool(std::int64_t)>& afterPage) {
    std::vector<Drawn> done;
    {
        std::unique_lock lock(writeLock_);
        writeWake_.wait(lock, [&] { return !writing_; });
        done = std::move(written_);
        written_.clear();
    }
    bool going = !failure_;
    for (Drawn& page : done) {
        if (page.failure && !failure_)
            failure_ = Failure{page.pageNumber, *page.failure};
        if (failure_) {
            going = false;
            continue;
        }
        failedImages_.merge(page.failedImages);
        embeddedImages_ += page.embeddedImages;
        if (going && afterPage)
            going = afterPage(page.pageNumber);
    }
    for (Drawn& page : done)
        if (page.page)
            painted_.push_back(std::move(page.page));
    release(done);
    return going;
}

bool PageDrawer::finish(const std::function<bool(std::int64_t)>& afterPage) {
    return passPreparedToWriter(afterPage) && collectWritten(afterPage);
}

namespace {
// The picture as cairo paints it, with its JPEG bytes attached so the PDF keeps them as they are
// instead of recompressing the pixels; null when cairo could not make the surface.
cairo_surface_t* imageSurface(const PageImage& image) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        const std::uint8_t* in = image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3;
        for (int x = 0; x < image.width; ++x)
            out[x] = 0xFF000000u | (std::uint32_t(in[3 * x]) << 16) | (std::uint32_t(in[3 * x + 1]) << 8) | in[3 * x + 2];
    }
    cairo_surface_mark_dirty(surface);
    if (!image.jpeg.empty()) {
        auto* copy = static_cast<unsigned char*>(std::malloc(image.jpeg.size()));
        if (copy) {
            std::memcpy(copy, image.jpeg.data(), image.jpeg.size());
            cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG, copy, image.jpeg.size(), std::free, copy);
        }
    }
    return surface;
}
} // namespace

std::unique_ptr<PreparedPage> PageDrawer::preparePage(PageJob job) const {
    auto prepared = std::make_unique<PreparedPage>();
    prepared->page = std::move(job.page);
    prepared->pageNumber = job.pageNumber;
    const Page& page = prepared->page;
    prepared->ops.resize(page.rows.size());
    LineCache& cache = lineCache();
    // Each text broken at a width is laid out once for all its lines on the page, as the
    // measuring pass broke it; the lines are used for the redaction boxes and the text.
    std::map<std::pair<const AttributedText*, std::pair<BreakMode, double>>, DrawableText> texts;
    for (std::size_t r = 0; r < page.rows.size(); ++r) {
        const Row& row = page.rows[r].row;
        prepared->ops[r].resize(row.ops.size());
        for (std::size_t o = 0; o < row.ops.size(); ++o) {
            PreparedPage::Op& out = prepared->ops[r][o];
            if (const auto* image = std::get_if<ImageOp>(&row.ops[o])) {
                PreparedPage::Image& picture = out.image.emplace();
                const int maxPixels = static_cast<int>(2 * std::max(image->rect.width, image->rect.height));
                if (auto decoded = page_image::load(image->file, maxPixels)) {
                    picture.decoded = true;
                    picture.width = decoded->width;
                    picture.height = decoded->height;
                    picture.surface = imageSurface(*decoded);
                } else {
                    AttributedText label = attributedText(unreadableImageText, fonts_.metaBold, Palette::text);
                    picture.placeholder = truncatedLine(label, std::max(image->rect.width - 8, 20.0));
                }
                continue;
            }
            const auto* text = std::get_if<TextOp>(&row.ops[o]);
            if (!text)
                continue;
            out.lines.reserve(text->lines.size());
            if (!text->breaking || render_detail::lineShaping() == render_detail::LineShaping::alone) {
                for (const LineSpec& lineSpec : text->lines)
                    out.lines.push_back(cache.line(*text->text, lineSpec.location, lineSpec.length));
                continue;
            }
            auto key = std::make_pair(text->text.get(), std::make_pair(text->breaking->mode, text->breaking->width));
            auto found = texts.find(key);
            if (found == texts.end())
                found = texts.emplace(key, DrawableText(text->text, *text->breaking)).first;
            for (const LineSpec& lineSpec : text->lines)
                out.lines.push_back(found->second.line(lineSpec.location, lineSpec.length));
        }
    }
    const double width = geometry_.contentWidth();
    const std::string pageText = "Page " + std::to_string(job.pageNumber) + " of " + std::to_string(job.total);
    prepared->pageLine = truncatedLine(attributedText(pageText, fonts_.small, Palette::text), width);
    if (job.batesLabel) {
        // The renderer has already cut the prefix to fit: the number is never cut.
        AttributedText label = attributedText(*job.batesLabel, fonts_.smallBold, Palette::text).singleLine();
        prepared->batesLine.emplace(label, 0, label.length());
    }
    // Every line is measured: the cairo fonts the writer has found go in here, off the writer, and
    // each line becomes the glyph runs the writer hands to cairo.
    auto ready = [&](const DrawableLine& line, bool keep) {
        line.takeTwins(*twins_);
        if (keep)
            cache.keep(line);
        line.prepareGlyphs(*inks_);
    };
    for (const auto& row : prepared->ops)
        for (const PreparedPage::Op& op : row) {
            for (const DrawableLine& line : op.lines)
                ready(line, true);
            if (op.image && op.image->placeholder)
                ready(*op.image->placeholder, false);
        }
    ready(*prepared->pageLine, false);
    if (prepared->batesLine)
        ready(*prepared->batesLine, false);
    return prepared;
}

bool PageDrawer::passPreparedToWriter(const std::function<bool(std::int64_t)>& afterPage) {
    if (!preparing_.valid())
        return true;
    preparing_.get();
    jobs_.clear();
    if (!collectWritten(afterPage)) {
        release(prepared_);
        return false;
    }
    std::lock_guard lock(writeLock_);
    written_ = std::move(prepared_);
    prepared_.clear();
    writing_ = true;
    writeWake_.notify_all();
    return true;
}

bool PageDrawer::drawPages(std::vector<PageJob> jobs, const std::function<bool(std::int64_t)>& afterPage) {
    ++pageIndex_;
    if (!passPreparedToWriter(afterPage))
        return false;
    jobs_ = std::move(jobs);
    prepared_.clear();
    prepared_.resize(jobs_.size());
    preparing_ = std::async(std::launch::async, [this, painted = std::move(painted_)]() mutable {
        pool_.run(std::max(jobs_.size(), painted.size()), [&](std::size_t i) {
            if (i < painted.size())
                painted[i].reset();
            if (i < jobs_.size()) {
                prepared_[i].pageNumber = jobs_[i].pageNumber;
                prepared_[i].page = preparePage(std::move(jobs_[i]));
            }
        });
    });
    painted_.clear();
    return true;
}

namespace {
void fill(cairo_t* cr, Rect rect, const Color& color) {
    setColor(cr, color);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_fill(cr);
}

void stroke(cairo_t* cr, Rect rect, const Color& color) {
    setColor(cr, color);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, rect.x + 0.5, rect.y + 0.5, std::max(0.0, rect.width - 1), std::max(0.0, rect.height - 1));
    cairo_stroke(cr);
}
} // namespace

void PageDrawer::drawBubbles(Canvas& canvas, const Page& page) const {
    cairo_t* cr_ = canvas.cr;
    const auto& rows = page.rows;
    for (std::size_t i = 0; i < rows.size();) {
        if (!rows[i].row.bubble) {
            ++i;
            continue;
        }
        const Bubble& bubble = *rows[i].row.bubble;
        double top = rows[i].y - 6;
        double bottom = rows[i].y + rows[i].row.height + 6;
        std::size_t j = i + 1;
        for (; j < rows.size() && rows[j].row.bubble && rows[j].row.bubble->id == bubble.id; ++j)
            if (!rows[j].row.isSpacer)
                bottom = rows[j].y + rows[j].row.height + 6;
        double radius = std::min({9.0, bubble.width / 2, (bottom - top) / 2});
        double x = bubble.x;
        double w = bubble.width;
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, x + w - radius, top + radius, radius, -M_PI / 2, 0);
        cairo_arc(cr_, x + w - radius, bottom - radius, radius, 0, M_PI / 2);
        cairo_arc(cr_, x + radius, bottom - radius, radius, M_PI / 2, M_PI);
        cairo_arc(cr_, x + radius, top + radius, radius, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr_);
        setColor(cr_, bubble.color);
        cairo_fill(cr_);
        i = j;
    }
}

void PageDrawer::drawImage(Canvas& canvas, cairo_surface_t* image, int width, int height, Rect rect) const {
    cairo_t* cr_ = canvas.cr;
    cairo_save(cr_);
    cairo_translate(cr_, rect.x, rect.y);
    cairo_scale(cr_, rect.width / width, rect.height / height);
    cairo_set_source_surface(cr_, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_paint(cr_);
    cairo_restore(cr_);
    ++canvas.embeddedImages;
}

void PageDrawer::drawPage(Canvas& canvas, const PreparedPage& prepared) const {
    cairo_t* cr_ = canvas.cr;
    const Page& page = prepared.page;
    drawBubbles(canvas, page);
    for (std::size_t r = 0; r < page.rows.size(); ++r) {
        const PlacedRow& placed = page.rows[r];
        for (std::size_t o = 0; o < placed.row.ops.size(); ++o) {
            const auto* text = std::get_if<TextOp>(&placed.row.ops[o]);
            if (!text || !text->text->hasRedaction())
                continue;
            for (std::size_t l = 0; l < text->lines.size(); ++l) {
                const LineSpec& lineSpec = text->lines[l];
                const DrawableLine& line = prepared.ops[r][o].lines[l];
                double baseline = placed.y + lineSpec.baseline;
                for (const auto& extent : line.redactedExtents())
                    fill(cr_, Rect{lineSpec.x + extent.x0, baseline - extent.above - 1.5, extent.x1 - extent.x0,
                                   extent.above + extent.below + 3},
                         Palette::redactionBox);
            }
        }
    }
    for (std::size_t r = 0; r < page.rows.size(); ++r) {
        const PlacedRow& placed = page.rows[r];
        for (std::size_t o = 0; o < placed.row.ops.size(); ++o) {
            const DrawOp& op = placed.row.ops[o];
            const PreparedPage::Op& ready = prepared.ops[r][o];
            auto moved = [&](Rect rect) { return Rect{rect.x, placed.y + rect.y, rect.width, rect.height}; };
            if (const auto* f = std::get_if<FillOp>(&op)) {
                fill(cr_, moved(f->rect), f->color);
            } else if (const auto* s = std::get_if<StrokeOp>(&op)) {
                stroke(cr_, moved(s->rect), s->color);
            } else if (const auto* image = std::get_if<ImageOp>(&op)) {
                const PreparedPage::Image& picture = *ready.image;
                if (picture.decoded) {
                    if (picture.surface)
                        drawImage(canvas, picture.surface, picture.width, picture.height, moved(image->rect));
                } else {
                    canvas.failedImages.insert(image->attachmentID);
                    const Rect rect = moved(image->rect);
                    fill(cr_, rect, Palette::incomingBubble);
                    stroke(cr_, rect, Palette::secondaryText);
                    const DrawableLine& line = *picture.placeholder;
                    line.draw(cr_, rect.x + (rect.width - line.width()) / 2, rect.y + rect.height / 2 + 3);
                }
            } else if (const auto* text = std::get_if<TextOp>(&op)) {
                for (std::size_t l = 0; l < text->lines.size(); ++l)
                    ready.lines[l].draw(cr_, text->lines[l].x, placed.y + text->lines[l].baseline);
            }
        }
    }
    if (page.showsHeader)
        drawHeader(canvas);
    drawFooter(canvas, prepared);
    if (shared_->watermark)
        drawWatermark(canvas);
}

void PageDrawer::drawHeader(Canvas& canvas) const {
    cairo_t* cr_ = canvas.cr;
    const double width = geometry_.contentWidth();
    const double baseline = geometry_.headerBaseline;
    if (const auto& label = shared_->exhibitLabel)
        label->draw(cr_, geometry_.marginX + width - label->width(), baseline);
    shared_->headerTitle->draw(cr_, geometry_.marginX, baseline);
    fill(cr_, Rect{geometry_.marginX, geometry_.headerRule - 0.5, width, 0.5}, Palette::rule);
}

void PageDrawer::drawFooter(Canvas& canvas, const PreparedPage& page) const {
    cairo_t* cr_ = canvas.cr;
    const double width = geometry_.contentWidth();
    const double height = geometry_.size.height;
    const double baseline = height - 32;
    fill(cr_, Rect{geometry_.marginX, height - 44 - 0.5, width, 0.5}, Palette::rule);
    const DrawableLine& pageLine = *page.pageLine;
    pageLine.draw(cr_, geometry_.marginX + (width - pageLine.width()) / 2, baseline);
    if (const auto& bates = page.batesLine)
        bates->draw(cr_, geometry_.marginX + width - bates->width(), baseline);
    if (const auto& left = shared_->footerLeft)
        left->draw(cr_, geometry_.marginX, baseline);
}

void PageDrawer::drawWatermark(Canvas& canvas) const {
    cairo_t* cr_ = canvas.cr;
    const Size size = geometry_.size;
    const DrawableLine& line = *shared_->watermark;
    const double angle = 0.6283185307179586;
    double w = line.width();
    double a = line.ascent();
    double d = line.descent();
    double wide = (a + d) * std::sin(angle) + w * std::cos(angle);
    double tall = (a + d) * std::cos(angle) + w * std::sin(angle);
    double scale = std::min({1.0, (size.width - 72) / std::max(1.0, wide),
                             tall > 1 ? (size.height - 72) / tall : size.height - 72});
    cairo_save(cr_);
    cairo_translate(cr_, size.width / 2, size.height / 2);
    // Counter-clockwise on the page: y grows downwards here.
    cairo_rotate(cr_, -angle);
    cairo_scale(cr_, scale, scale);
    line.draw(cr_, -w / 2, (a - d) / 2);
    cairo_restore(cr_);
}

} // namespace vellumark
