// Page drawing into the PDF context. Text is shaped on the drawing thread; images are decoded
// ahead for a whole batch on worker threads.
#include "core/render/page_drawer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

#include <cairo.h>

#include "core/base/unicode_properties.h"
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

PageDrawer::PageDrawer(cairo_t* context, PageGeometry geometry, Fonts fonts, Texts texts, WorkerPool& pool)
    : cr_(context), geometry_(geometry), fonts_(std::move(fonts)), texts_(onOneLine(std::move(texts))), pool_(pool),
      writer_([this](std::stop_token stop) { writePages(stop); }) {}

PageDrawer::~PageDrawer() {
    if (preparing_.valid())
        preparing_.wait();
    release(prepared_);
    {
        // The writer finishes the page it is on; the rest of its batch is dropped unplayed.
        std::unique_lock lock(writeLock_);
        writer_.request_stop();
        writeWake_.notify_all();
        writeWake_.wait(lock, [&] { return !writing_; });
    }
    writer_.join();
    release(written_);
}

void PageDrawer::release(std::vector<Drawn>& pages) {
    std::lock_guard textGuard(render_detail::textLock());
    for (Drawn& page : pages)
        if (page.recording)
            cairo_surface_destroy(page.recording);
    pages.clear();
}

void PageDrawer::writePages(std::stop_token stop) {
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
        for (Drawn& page : written_) {
            // Once a page failed, the pages after it would only follow a gap.
            if (stop.stop_requested() || page.failure)
                break;
            std::lock_guard textGuard(render_detail::textLock());
            cairo_set_source_surface(cr_, page.recording, 0, 0);
            cairo_paint(cr_);
            cairo_show_page(cr_);
            // A context in error draws nothing more, silently: the page that put it there is
            // the one that failed.
            if (cairo_status_t status = cairo_status(cr_); status != CAIRO_STATUS_SUCCESS) {
                page.failure = cairo_status_to_string(status);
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
    release(done);
    return going;
}

bool PageDrawer::finish(const std::function<bool(std::int64_t)>& afterPage) {
    return passPreparedToWriter(afterPage) && collectWritten(afterPage);
}

PreparedPage PageDrawer::preparePage(Page page) const {
    PreparedPage prepared;
    prepared.page = std::move(page);
    auto& rows = prepared.page.rows;
    prepared.images.resize(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        prepared.images[r].resize(rows[r].row.ops.size());
        for (std::size_t o = 0; o < rows[r].row.ops.size(); ++o)
            if (const auto* image = std::get_if<ImageOp>(&rows[r].row.ops[o])) {
                int maxPixels = static_cast<int>(2 * std::max(image->rect.width, image->rect.height));
                prepared.images[r][o] = page_image::load(image->file, maxPixels);
            }
    }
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
    prepared_.assign(jobs_.size(), Drawn{});
    preparing_ = std::async(std::launch::async, [this] {
        const cairo_rectangle_t extents{0, 0, geometry_.size.width, geometry_.size.height};
        pool_.run(jobs_.size(), [&](std::size_t i) {
            PreparedPage prepared = preparePage(std::move(jobs_[i].page));
            cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
            Canvas canvas{cairo_create(recording), {}, 0};
            drawPage(canvas, prepared, jobs_[i].pageNumber, jobs_[i].total, jobs_[i].batesLabel);
            // A failed operation leaves the context in error and everything after it undrawn.
            std::optional<std::string> failure;
            cairo_status_t status = cairo_status(canvas.cr);
            if (status == CAIRO_STATUS_SUCCESS)
                status = cairo_surface_status(recording);
            if (status != CAIRO_STATUS_SUCCESS)
                failure = cairo_status_to_string(status);
            cairo_destroy(canvas.cr);
            prepared_[i] = Drawn{recording, jobs_[i].pageNumber, std::move(canvas.failedImages), canvas.embeddedImages,
                                 std::move(failure)};
        });
    });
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

void PageDrawer::drawImage(Canvas& canvas, const PageImage& image, Rect rect) const {
    cairo_t* cr_ = canvas.cr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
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
        // The PDF keeps the JPEG bytes as they are instead of recompressing the pixels.
        auto* copy = static_cast<unsigned char*>(std::malloc(image.jpeg.size()));
        if (copy) {
            std::memcpy(copy, image.jpeg.data(), image.jpeg.size());
            cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG, copy, image.jpeg.size(), std::free, copy);
        }
    }
    cairo_save(cr_);
    cairo_translate(cr_, rect.x, rect.y);
    cairo_scale(cr_, rect.width / image.width, rect.height / image.height);
    cairo_set_source_surface(cr_, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_paint(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(surface);
    ++canvas.embeddedImages;
}

void PageDrawer::drawPlaceholder(Canvas& canvas, std::string_view text, Rect rect) const {
    cairo_t* cr_ = canvas.cr;
    fill(cr_, rect, Palette::incomingBubble);
    stroke(cr_, rect, Palette::secondaryText);
    AttributedText label = attributedText(text, fonts_.metaBold, Palette::text);
    DrawableLine line = truncatedLine(label, std::max(rect.width - 8, 20.0));
    line.draw(cr_, rect.x + (rect.width - line.width()) / 2, rect.y + rect.height / 2 + 3);
}

void PageDrawer::drawPage(Canvas& canvas, const PreparedPage& prepared, std::int64_t pageNumber, std::int64_t total,
                          const std::optional<std::string>& batesLabel) const {
    cairo_t* cr_ = canvas.cr;
    const Page& page = prepared.page;
    drawBubbles(canvas, page);

    // Lines are shaped once and used for the redaction boxes and the text: each text broken at a
    // width is laid out once for all its lines on the page, as the measuring pass broke it.
    std::map<std::pair<const AttributedText*, std::pair<BreakMode, double>>, DrawableText> texts;
    std::vector<std::vector<std::vector<DrawableLine>>> lines(page.rows.size());
    for (std::size_t r = 0; r < page.rows.size(); ++r) {
        const Row& row = page.rows[r].row;
        lines[r].resize(row.ops.size());
        for (std::size_t o = 0; o < row.ops.size(); ++o) {
            const auto* text = std::get_if<TextOp>(&row.ops[o]);
            if (!text)
                continue;
            if (!text->breaking || render_detail::lineShaping() == render_detail::LineShaping::alone) {
                for (const LineSpec& lineSpec : text->lines)
                    lines[r][o].emplace_back(*text->text, lineSpec.location, lineSpec.length);
                continue;
            }
            auto key = std::make_pair(text->text.get(), std::make_pair(text->breaking->mode, text->breaking->width));
            auto found = texts.find(key);
            if (found == texts.end())
                found = texts.emplace(key, DrawableText(text->text, *text->breaking)).first;
            for (const LineSpec& lineSpec : text->lines)
                lines[r][o].push_back(found->second.line(lineSpec.location, lineSpec.length));
        }
    }
    for (std::size_t r = 0; r < page.rows.size(); ++r) {
        const PlacedRow& placed = page.rows[r];
        for (std::size_t o = 0; o < placed.row.ops.size(); ++o) {
            const auto* text = std::get_if<TextOp>(&placed.row.ops[o]);
            if (!text || !text->text->hasRedaction())
                continue;
            for (std::size_t l = 0; l < text->lines.size(); ++l) {
                const LineSpec& lineSpec = text->lines[l];
                const DrawableLine& line = lines[r][o][l];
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
            auto moved = [&](Rect rect) { return Rect{rect.x, placed.y + rect.y, rect.width, rect.height}; };
            if (const auto* f = std::get_if<FillOp>(&op)) {
                fill(cr_, moved(f->rect), f->color);
            } else if (const auto* s = std::get_if<StrokeOp>(&op)) {
                stroke(cr_, moved(s->rect), s->color);
            } else if (const auto* image = std::get_if<ImageOp>(&op)) {
                const auto& decoded = r < prepared.images.size() && o < prepared.images[r].size()
                                          ? prepared.images[r][o]
                                          : std::optional<PageImage>();
                if (decoded) {
                    drawImage(canvas, *decoded, moved(image->rect));
                } else {
                    canvas.failedImages.insert(image->attachmentID);
                    drawPlaceholder(canvas, unreadableImageText, moved(image->rect));
                }
            } else if (const auto* text = std::get_if<TextOp>(&op)) {
                for (std::size_t l = 0; l < text->lines.size(); ++l)
                    lines[r][o][l].draw(cr_, text->lines[l].x, placed.y + text->lines[l].baseline);
            }
        }
    }
    if (page.showsHeader)
        drawHeader(canvas);
    drawFooter(canvas, pageNumber, total, batesLabel);
    if (texts_.watermark)
        drawWatermark(canvas);
}

void PageDrawer::drawHeader(Canvas& canvas) const {
    cairo_t* cr_ = canvas.cr;
    const double width = geometry_.contentWidth();
    const double baseline = geometry_.headerBaseline;
    double labelWidth = 0;
    if (texts_.exhibitLabel && !texts_.exhibitLabel->empty()) {
        DrawableLine label = truncatedLine(attributedText(*texts_.exhibitLabel, fonts_.smallBold, Palette::text),
                                           0.3 * width);
        labelWidth = label.width();
        label.draw(cr_, geometry_.marginX + width - labelWidth, baseline);
    }
    AttributedText title = attributedText(texts_.headerTitle, fonts_.small, Palette::text);
    title.setParagraphDirection(WritingDirection::leftToRight);
    truncatedLine(title, width - labelWidth - 16).draw(cr_, geometry_.marginX, baseline);
    fill(cr_, Rect{geometry_.marginX, geometry_.headerRule - 0.5, width, 0.5}, Palette::rule);
}

void PageDrawer::drawFooter(Canvas& canvas, std::int64_t pageNumber, std::int64_t total,
                            const std::optional<std::string>& batesLabel) const {
    cairo_t* cr_ = canvas.cr;
    const double width = geometry_.contentWidth();
    const double height = geometry_.size.height;
    const double baseline = height - 32;
    fill(cr_, Rect{geometry_.marginX, height - 44 - 0.5, width, 0.5}, Palette::rule);
    std::string pageText = "Page " + std::to_string(pageNumber) + " of " + std::to_string(total);
    DrawableLine pageLine = truncatedLine(attributedText(pageText, fonts_.small, Palette::text), width);
    pageLine.draw(cr_, geometry_.marginX + (width - pageLine.width()) / 2, baseline);
    if (batesLabel) {
        // The renderer has already cut the prefix to fit: the number is never cut.
        AttributedText label = attributedText(*batesLabel, fonts_.smallBold, Palette::text).singleLine();
        DrawableLine bates(label, 0, label.length());
        bates.draw(cr_, geometry_.marginX + width - bates.width(), baseline);
    }
    if (texts_.footerLeft && !texts_.footerLeft->empty())
        truncatedLine(attributedText(*texts_.footerLeft, fonts_.meta, Palette::secondaryText), 0.33 * width)
            .draw(cr_, geometry_.marginX, baseline);
}

void PageDrawer::drawWatermark(Canvas& canvas) const {
    cairo_t* cr_ = canvas.cr;
    const Size size = geometry_.size;
    DrawableLine line = truncatedLine(attributedText(*texts_.watermark, fonts_.watermark, Palette::watermark), size.height);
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
