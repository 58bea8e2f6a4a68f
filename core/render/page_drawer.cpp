// Page drawing. Each page is made ready and written as its PDF content on a worker: images
// decoded, every line shaped on the worker's own FreeType fonts and written as the glyphs it was
// shaped to. No cairo font is involved, so the workers never wait for one another; the calling
// thread only puts the finished pages into the file in order.
#include "core/render/page_drawer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/base/unicode_properties.h"
#include "core/render/color_glyphs.h"
#include "core/render/decode_budget.h"
#include "core/render/pdf_fonts.h"
#include "core/render/typesetter.h"
#include "core/render/worker_pool.h"

namespace vellumark {

namespace {
// Where readers find the watermark's words: level, above the header.
constexpr double watermarkTextBaseline = 20;

// Header, footer and watermark are one line each: tabs and line breaks in them are spaces.
PageDrawer::Texts onOneLine(PageDrawer::Texts texts) {
    // Only texts that are present are flattened. An absent one stays absent, and workerLines then
    // makes no line for it.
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

// One worker's own shaped lines, the same on each page it draws. workerLines sets headerTitle
// every time, even for an empty title, so drawHeader can use it unchecked; the other three stay
// empty when their text is absent.
struct PageDrawer::WorkerLines {
    std::optional<DrawableLine> exhibitLabel;
    std::optional<DrawableLine> headerTitle;
    std::optional<DrawableLine> footerLeft;
    std::optional<DrawableLine> watermark;
    LineCache cache;
};

PageDrawer::PageDrawer(Pdf::File& file, Pdf::Fonts& fonts, PageGeometry geometry, Fonts textFonts,
                       Texts texts, WorkerPool& pool, std::function<bool()> isCancelled)
    : file_(file), pdfFonts_(fonts), geometry_(geometry), fonts_(std::move(textFonts)),
      texts_(onOneLine(std::move(texts))), pool_(pool), isCancelled_(std::move(isCancelled)),
      pictures_(std::make_unique<SharedPictures>()), inks_(std::make_unique<ColorGlyphs::Inks>()) {}

// The order matters: the task captures this object and fills drawn_, so the stop comes first to
// shorten the wait, and nothing is cleared until the task has ended.
PageDrawer::~PageDrawer() {
    // A batch still on the workers is never written: its waits for room end now.
    stop_.request_stop();
    if (drawing_.valid())
        drawing_.wait();
    drawn_.clear();
    std::lock_guard guard(workerLinesLock_);
    workerLines_.clear();
}

// Gives the calling thread its own lines, shaped on its first page and returned as they are after
// that. The lock covers the map alone; shaping goes on outside it, so workers do not hold one
// another up.
PageDrawer::WorkerLines& PageDrawer::workerLines() const {
    std::unique_lock guard(workerLinesLock_);
    auto& lines = workerLines_[std::this_thread::get_id()];
    if (lines)
        return *lines;
    lines = std::make_unique<WorkerLines>();
    // Refers to the object on the heap, not to the map's entry, so it stays good after the lock is
    // released and other threads add theirs. No other thread looks up this key, so none sees the
    // lines half made.
    WorkerLines& made = *lines;
    guard.unlock();
    const double width = geometry_.contentWidth();
    double labelWidth = 0;
    if (texts_.exhibitLabel && !texts_.exhibitLabel->empty()) {
        made.exhibitLabel = truncatedLine(
            attributedText(*texts_.exhibitLabel, fonts_.smallBold, Palette::text), 0.3 * width);
        labelWidth = made.exhibitLabel->width();
    }
    AttributedText title = attributedText(texts_.headerTitle, fonts_.small, Palette::text);
    // The base direction is fixed, so a title in a right-to-left script is still laid out as a
    // left-to-right paragraph.
    title.setParagraphDirection(WritingDirection::leftToRight);
    // The title gets what the exhibit label leaves, less a gap of 16 points. With a content width
    // of 500 and a label 100 wide it is cut at 384; without a label, at 484.
    made.headerTitle = truncatedLine(title, width - labelWidth - 16);
    if (texts_.footerLeft && !texts_.footerLeft->empty())
        made.footerLeft = truncatedLine(
            attributedText(*texts_.footerLeft, fonts_.meta, Palette::secondaryText), 0.33 * width);
    // The limit is the page's height, not the content width, because the line is drawn slanted;
    // drawWatermark shrinks it further where it must.
    if (texts_.watermark)
        made.watermark =
            truncatedLine(attributedText(*texts_.watermark, fonts_.watermark, Palette::watermark),
                          geometry_.size.height);
    return made;
}

namespace {
// Takes the image's buffers over. JPEG data is used when there is any, the raw pixels otherwise,
// and the alpha goes along in both cases.
Pdf::Picture pictureOf(PageImage&& image) {
    Pdf::Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    if (!image.jpeg.empty())
        picture.jpeg = std::move(image.jpeg);
    else
        picture.rgb = std::move(image.rgb);
    picture.alpha = std::move(image.alpha);
    return picture;
}

// Each line of a text operation shaped alone, or handed out again by the worker's cache; its
// lines are used for the redaction boxes and the text.
std::vector<DrawableLine> linesOf(const TextOp& text, LineCache& cache) {
    std::vector<DrawableLine> out;
    out.reserve(text.lines.size());
    for (const LineSpec& lineSpec : text.lines)
        out.push_back(cache.line(*text.text, lineSpec.location, lineSpec.length));
    return out;
}
} // namespace

// Runs on a worker and touches neither the file nor other pages' results: a fault is handed back
// in the result for writeDrawn to act on. Later drawing covers earlier, so the order is bubbles,
// redaction boxes, the rows' operations, header, footer, and the watermark on top.
PageDrawer::Drawn PageDrawer::drawPage(PageJob job) const {
    Drawn drawn;
    drawn.pageNumber = job.pageNumber;
    WorkerLines& shared = workerLines();
    PageContent content(pdfFonts_, *pictures_, *inks_, geometry_.size.height);
    const Page& page = job.page;
    drawBubbles(content, page);

    // Every text operation's lines, shaped once; redaction boxes go under all the text.
    std::vector<std::vector<std::vector<DrawableLine>>> lines(page.rows.size());
    // A pass of its own over all rows: drawn together with the text, the box of a later row could
    // cover words of the row above it.
    for (std::size_t r = 0; r < page.rows.size(); ++r) {
        const PlacedRow& placed = page.rows[r];
        // Each operation gets an entry, empty for those that are not text, so that the second pass
        // finds its lines under the same indices.
        lines[r].resize(placed.row.ops.size());
        for (std::size_t o = 0; o < placed.row.ops.size(); ++o) {
            const auto* text = std::get_if<TextOp>(&placed.row.ops[o]);
            if (!text)
                continue;
            lines[r][o] = linesOf(*text, shared.cache);
            if (!text->text->hasRedaction())
                continue;
            for (std::size_t l = 0; l < text->lines.size(); ++l) {
                const LineSpec& lineSpec = text->lines[l];
                const double baseline = placed.y + lineSpec.baseline;
                // The box reaches 1.5 points beyond the text above and below. With the baseline at
                // 100, 9 above and 3 below, it starts at 89.5 and is 15 high, ending at 104.5.
                for (const auto& extent : lines[r][o][l].redactedExtents())
                    content.fill(Rect{lineSpec.x + extent.x0, baseline - extent.above - 1.5,
                                      extent.x1 - extent.x0, extent.above + extent.below + 3},
                                 Palette::redactionBox);
            }
        }
    }
    for (std::size_t r = 0; r < page.rows.size(); ++r) {
        const PlacedRow& placed = page.rows[r];
        for (std::size_t o = 0; o < placed.row.ops.size(); ++o) {
            const DrawOp& op = placed.row.ops[o];
            // An operation's x is already the page's; its y counts from the top of its row.
            auto moved = [&](Rect rect) {
                return Rect{rect.x, placed.y + rect.y, rect.width, rect.height};
            };
            if (const auto* f = std::get_if<FillOp>(&op)) {
                content.fill(moved(f->rect), f->color);
            } else if (const auto* s = std::get_if<StrokeOp>(&op)) {
                content.stroke(moved(s->rect), s->color);
            } else if (const auto* image = std::get_if<ImageOp>(&op)) {
                const Rect rect = moved(image->rect);
                // Two pixels for each point of the longer side: an image placed at 200 by 150
                // points is asked for with at most 400 pixels.
                const int maxPixels =
                    static_cast<int>(2 * std::max(image->rect.width, image->rect.height));
                const PageImages::Decoding decoding{&DecodeBudget::shared(), stop_.get_token()};
                if (auto decoded = PageImages::load(image->file, maxPixels, decoding)) {
                    content.picture(pictureOf(std::move(*decoded)), rect);
                    ++drawn.embeddedImages;
                } else {
                    // An unreadable image does not fail the page: a framed box with a label takes
                    // its place, and the attachment is reported by its id.
                    drawn.failedImages.insert(image->attachmentID);
                    content.fill(rect, Palette::incomingBubble);
                    content.stroke(rect, Palette::secondaryText);
                    AttributedText label =
                        attributedText(unreadableImageText, fonts_.metaBold, Palette::text);
                    DrawableLine line = truncatedLine(label, std::max(image->rect.width - 8, 20.0));
                    line.write(content, rect.x + (rect.width - line.width()) / 2,
                               rect.y + rect.height / 2 + 3);
                }
            } else if (const auto* text = std::get_if<TextOp>(&op)) {
                for (std::size_t l = 0; l < text->lines.size(); ++l) {
                    const DrawableLine& line = lines[r][o][l];
                    line.write(content, text->lines[l].x, placed.y + text->lines[l].baseline);
                    shared.cache.keepWritten(line);
                }
            }
        }
    }
    if (page.showsHeader)
        drawHeader(content, shared);

    // The footer: its rule, "Page n of T" in the middle, the Bates label right, the case left.
    const double width = geometry_.contentWidth();
    const double height = geometry_.size.height;
    const double baseline = height - 32;
    // The rule's lower edge lies 12 points above the footer's baseline: on a page 792 high it
    // fills 747.5 to 748, and the text stands on 760.
    content.fill(Rect{geometry_.marginX, height - 44 - 0.5, width, 0.5}, Palette::rule);
    const std::string pageText =
        "Page " + std::to_string(job.pageNumber) + " of " + std::to_string(job.total);
    DrawableLine pageLine =
        truncatedLine(attributedText(pageText, fonts_.small, Palette::text), width);
    pageLine.write(content, geometry_.marginX + (width - pageLine.width()) / 2, baseline);
    if (job.batesLabel) {
        // The renderer has already cut the prefix to fit: the number is never cut.
        AttributedText label =
            attributedText(*job.batesLabel, fonts_.smallBold, Palette::text).singleLine();
        DrawableLine bates(label, 0, label.length());
        bates.write(content, geometry_.marginX + width - bates.width(), baseline);
    }
    if (shared.footerLeft)
        shared.footerLeft->write(content, geometry_.marginX, baseline);
    if (shared.watermark)
        drawWatermark(content, shared);

    if (!content.fault().empty())
        drawn.failure = content.fault();
    drawn.content = content.finish();
    // Asked last, and a stop is never taken back, so a page whose image decoding was cut short by
    // one is sure to be marked and is not written.
    drawn.stopped = stop_.stop_requested();
    return drawn;
}

// Waits for the batch being drawn, then writes its pages in order on the calling thread. False
// means that no more pages should be drawn, and it stays false on later calls. When afterPage
// returns false, the page it was told of is already in the file.
bool PageDrawer::writeDrawn(const std::function<bool(std::int64_t)>& afterPage) {
    // No batch is pending before the first drawPages, or once get() has taken the last one.
    if (!drawing_.valid())
        return !failure_ && !stop_.stop_requested();
    // A cancellation is told while the batch is drawn, so that workers waiting for room to
    // decode stop waiting.
    constexpr auto poll = std::chrono::milliseconds(20);
    while (isCancelled_ && !stop_.stop_requested() &&
           drawing_.wait_for(poll) != std::future_status::ready)
        if (isCancelled_())
            stop_.request_stop();
    // Ends the task's use of jobs_ and drawn_, which may not be touched before, and rethrows what
    // it threw. Without isCancelled_ the whole wait happens here.
    drawing_.get();
    jobs_.clear();
    std::vector<Drawn> done = std::move(drawn_);
    drawn_.clear();
    bool going = !failure_ && !stop_.stop_requested();
    for (Drawn& page : done) {
        // The first page that failed or was stopped ends the writing, even if later ones are good,
        // so the file has no gap: if 6 fails in a batch of 5, 6 and 7, only 5 is added.
        if (!going || page.stopped)
            break;
        if (page.failure) {
            failure_ = Failure{page.pageNumber, *page.failure};
            going = false;
            break;
        }
        file_.addPage(page.content);
        if (file_.failed()) {
            failure_ = Failure{page.pageNumber, "The page could not be written to the file."};
            going = false;
            break;
        }
        // Counted only once the page is in the file, so the image totals leave out dropped pages.
        failedImages_.merge(page.failedImages);
        embeddedImages_ += page.embeddedImages;
        if (afterPage)
            going = afterPage(page.pageNumber);
    }
    if (!going)
        stop_.request_stop();
    return going && !stop_.stop_requested();
}

// The last batch has no later drawPages call to write it, so its pages reach the file only through
// this.
bool PageDrawer::finish(const std::function<bool(std::int64_t)>& afterPage) {
    return writeDrawn(afterPage);
}

// Works one batch ahead: writes the previous batch, starts this one and returns while it is being
// drawn. A page's failure therefore shows in the next call, or in finish. On false the new jobs
// are not started.
bool PageDrawer::drawPages(std::vector<PageJob> jobs,
                           const std::function<bool(std::int64_t)>& afterPage) {
    if (!writeDrawn(afterPage))
        return false;
    jobs_ = std::move(jobs);
    drawn_.clear();
    // Sized before the workers start, so each fills its own slot without a lock and the order of
    // the jobs is kept.
    drawn_.resize(jobs_.size());
    // The launch policy is needed: a deferred task would never report ready to the polling loop in
    // writeDrawn, which would go on spinning.
    drawing_ = std::async(std::launch::async, [this] {
        pool_.run(jobs_.size(), [&](std::size_t i) { drawn_[i] = drawPage(std::move(jobs_[i])); });
    });
    return true;
}

// Draws one shape for each run of neighbouring rows with the same bubble id, taking x, width and
// colour from the first row.
void PageDrawer::drawBubbles(PageContent& content, const Page& page) const {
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
        // A spacer does not move the bottom itself but is covered when a row follows it. Rows at
        // 100 and 130, each 20 high, with a spacer between give 94 to 156; if the spacer came
        // last, the shape would end at 126.
        for (; j < rows.size() && rows[j].row.bubble && rows[j].row.bubble->id == bubble.id; ++j)
            if (!rows[j].row.isSpacer)
                bottom = rows[j].y + rows[j].row.height + 6;
        // Held to half the width and half the height so that the corners never overlap: a bubble
        // 12 wide gets a radius of at most 6.
        double radius = std::min({9.0, bubble.width / 2, (bottom - top) / 2});
        content.fillRounded(bubble.x, top, bubble.width, bottom, radius, bubble.color);
        i = j;
    }
}

void PageDrawer::drawHeader(PageContent& content, const WorkerLines& lines) const {
    const double width = geometry_.contentWidth();
    const double baseline = geometry_.headerBaseline;
    if (const auto& label = lines.exhibitLabel)
        label->write(content, geometry_.marginX + width - label->width(), baseline);
    lines.headerTitle->write(content, geometry_.marginX, baseline);
    content.fill(Rect{geometry_.marginX, geometry_.headerRule - 0.5, width, 0.5}, Palette::rule);
}

void PageDrawer::drawWatermark(PageContent& content, const WorkerLines& lines) const {
    const Size size = geometry_.size;
    const DrawableLine& line = *lines.watermark;
    // 36 degrees, in radians.
    const double angle = 0.6283185307179586;
    double w = line.width();
    double a = line.ascent();
    double d = line.descent();
    // The upright box around the slanted line. With 400 wide and 100 high it is about 382 by 316.
    double wide = (a + d) * std::sin(angle) + w * std::cos(angle);
    double tall = (a + d) * std::cos(angle) + w * std::sin(angle);
    // Shrinks the line to leave 36 points at each edge, and never enlarges it. On a page 612 wide,
    // a box 700 wide gives 540 / 700, about 0.77. The lower bounds keep an empty line from
    // dividing by zero.
    double scale = std::min({1.0, (size.width - 72) / std::max(1.0, wide),
                             tall > 1 ? (size.height - 72) / tall : size.height - 72});
    content.save();
    // Counter-clockwise on the page: y grows downwards here.
    const double c = std::cos(-angle) * scale;
    const double s = std::sin(-angle) * scale;
    content.transform(c, s, -s, c, size.width / 2, size.height / 2);
    // Drawn slanted across the page, its letters would land among the messages' words in any
    // reader: they are drawn as outlines, and readers find the words once, level in the top
    // margin, where nothing else is.
    content.setTextMode(PageContent::TextMode::drawnOnly);
    // The origin is now the page's centre, and the line is centred on it both ways: with an ascent
    // of 70 and a descent of 30 the baseline is at 20, so the letters reach from -50 to 50.
    line.write(content, -w / 2, (a - d) / 2);
    content.restore();
    content.setTextMode(PageContent::TextMode::readOnly);
    const double level = std::min(1.0, geometry_.contentWidth() / std::max(1.0, w));
    content.save();
    content.transform(level, 0, 0, level, geometry_.marginX, watermarkTextBaseline);
    line.write(content, 0, 0);
    content.restore();
    // The text mode is not among what save and restore keep, so it has to be set back by hand, or
    // later lines would be read but not drawn.
    content.setTextMode(PageContent::TextMode::drawnAndRead);
}

} // namespace vellumark
