// The two passes of the exhibit, the page-total fixed point, Bates numbering, outline and the
// finished file.
#include "core/render/exhibit_renderer.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/grapheme_ranges.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf16.h"
#include "core/base/utf8.h"
#include "core/render/detail/without_nul.h"
#include "core/render/page_drawer.h"
#include "core/render/page_stream.h"
#include "core/render/pdf_file.h"
#include "core/render/pdf_fonts.h"
#include "core/render/pdf_xref.h"
#include "core/render/typesetter.h"
#include "core/render/worker_pool.h"
#include "core/storage/safe_file.h"

namespace vellumark {

namespace ExhibitPageSizes {
Size size(ExhibitPageSize pageSize) {
    return pageSize == ExhibitPageSize::a4 ? Size{595.28, 841.89} : Size{612, 792};
}
std::string rawValue(ExhibitPageSize pageSize) {
    return pageSize == ExhibitPageSize::a4 ? "a4" : "usLetter";
}
std::optional<ExhibitPageSize> fromRawValue(std::string_view raw) {
    if (raw == "usLetter")
        return ExhibitPageSize::usLetter;
    if (raw == "a4")
        return ExhibitPageSize::a4;
    return std::nullopt;
}
} // namespace ExhibitPageSizes

PageGeometry exhibitGeometry(ExhibitPageSize pageSize) {
    return PageGeometry{ExhibitPageSizes::size(pageSize), 54, 74, 42, 50};
}

namespace Bates {
std::string trimmedPrefix(const std::optional<std::string>& prefix) {
    if (!prefix)
        return {};
    // A NUL would end the label where it is drawn, the number with it.
    std::string kept = *prefix;
    RenderDetail::removeNul(kept);
    std::size_t begin = kept.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    std::size_t end = kept.find_last_not_of(" \t");
    return kept.substr(begin, end - begin + 1);
}

bool rangeFits(std::int64_t start, std::int64_t pageCount) {
    if (start < 0 || pageCount < 0)
        return false;
    return pageCount == 0 || start <= std::numeric_limits<std::int64_t>::max() - (pageCount - 1);
}

std::optional<std::string> label(std::int64_t pageIndex, std::string_view prefix,
                                 std::int64_t start) {
    if (prefix.empty() || pageIndex < 0 || !rangeFits(start, pageIndex + 1))
        return std::nullopt;
    return fmt::format("{}{:06}", prefix, start + pageIndex);
}

namespace {
double oneLineWidth(const AttributedText& text) {
    return text.length() == 0 ? 0 : DrawableLine(text, 0, text.length()).width();
}
} // namespace

std::string footerPrefix(std::string_view trimmedPrefix, std::string_view number, const Font& font,
                         double width) {
    const std::string prefix = singleLine(trimmedPrefix);
    auto shown = [&](std::string_view text) {
        return attributedText(text, font, Palette::text);
    };
    if (oneLineWidth(shown(prefix + std::string(number))) <= width)
        return prefix;
    // The longest start of the prefix (whole clusters) that fits with "…" and the number.
    const std::vector<std::int64_t> clusters = GraphemeRanges::clusterBoundaries(prefix);
    auto candidate = [&](std::size_t k) {
        return std::string(Utf16::substring(prefix, Utf16Range{0, clusters[k]})) + "\u2026";
    };
    std::size_t low = 0;
    std::size_t high = clusters.size() - 1;
    while (low < high) {
        std::size_t middle = (low + high + 1) / 2;
        if (oneLineWidth(shown(candidate(middle) + std::string(number))) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    return candidate(low);
}

bool prefixIsCut(const std::optional<std::string>& prefix, std::int64_t start,
                 ExhibitPageSize pageSize) {
    const std::string trimmed = trimmedPrefix(prefix);
    if (trimmed.empty())
        return false;
    const std::string number = fmt::format("{:06}", std::max<std::int64_t>(start, 0));
    const double width = footerShare * exhibitGeometry(pageSize).contentWidth();
    return footerPrefix(trimmed, number, Fonts::make().smallBold, width) != singleLine(trimmed);
}
} // namespace Bates

namespace {

// Pages handed to the workers at once. A batch is drawn while the next is laid out, and waits for
// its slowest page: with a few pages for each worker the workers idled at every batch's end (12
// pages took the 8-thread drawing pass 1.1 s, 64 take 0.6 s, for ~4 MiB more held).
constexpr std::size_t batchPages = 64;

struct SectionStarts {
    std::int64_t messages = 0;
    std::optional<std::int64_t> calls;
};

// Places cover, messages and calls on a stream; none when the stream was stopped.
std::optional<SectionStarts> placeContent(ExhibitContent& content, PageStream& stream, bool cover,
                                          const std::function<void(double)>& progress) {
    SectionStarts starts;
    if (cover) {
        if (!stream.flush(true))
            return std::nullopt;
        stream.showsHeader = false;
        if (!stream.finishPage())
            return std::nullopt;
        for (Row& row : content.coverRows())
            stream.pending.push_back(std::move(row));
        if (!stream.flush(false) || !stream.flush(true))
            return std::nullopt;
    }
    if (!stream.flush(true))
        return std::nullopt;
    stream.showsHeader = true;
    if (!stream.finishPage())
        return std::nullopt;
    starts.messages = stream.pageCount();
    bool going = content.messagesSection(progress, [&](std::vector<Row>&& rows) {
        for (Row& row : rows)
            stream.pending.push_back(std::move(row));
        return stream.flush(false);
    });
    if (!going || !stream.flush(true))
        return std::nullopt;
    if (!content.hasCalls())
        return starts;
    if (!stream.flush(true))
        return std::nullopt;
    stream.showsHeader = true;
    if (!stream.finishPage())
        return std::nullopt;
    starts.calls = stream.pageCount();
    for (Row& row : content.callsRows())
        stream.pending.push_back(std::move(row));
    if (!stream.flush(false) || !stream.flush(true))
        return std::nullopt;
    return starts;
}

// The measuring pass only counts its pages. Their rows were built on the workers, and freeing
// them is a large part of that pass's serial work, so a thread of its own lets them go while the
// placing goes on. Declared after the workers, it ends before them: the rows' fonts are held by
// the threads that laid them out.
class PageDisposal {
public:
    PageDisposal() : thread_([this](std::stop_token stop) { run(stop); }) {}
    ~PageDisposal() {
        handOver();
        thread_.request_stop();
    }
    PageDisposal(const PageDisposal&) = delete;
    PageDisposal& operator=(const PageDisposal&) = delete;

    void add(Page&& page) {
        held_.push_back(std::move(page));
        if (held_.size() >= 8)
            handOver();
    }

private:
    void handOver() {
        if (held_.empty())
            return;
        {
            std::lock_guard lock(mutex_);
            for (Page& page : held_)
                queue_.push_back(std::move(page));
        }
        held_.clear();
        wake_.notify_one();
    }
    void run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (wake_.wait(lock, stop, [&] { return !queue_.empty(); })) {
            std::vector<Page> pages = std::move(queue_);
            queue_.clear();
            lock.unlock();
            pages.clear();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::vector<Page> queue_;
    std::vector<Page> held_;
    std::jthread thread_;
};

std::int64_t verificationPages(ExhibitContent& content, const PageGeometry& geometry,
                               std::int64_t total) {
    Section section = content.verificationSection(total);
    std::int64_t pages = 0;
    PageStream trial(geometry, [&](Page&&, std::int64_t) {
        ++pages;
        return true;
    });
    trial.flush(true);
    trial.showsHeader = section.showsHeader;
    if (section.startsNewPage || !trial.hasPage())
        trial.finishPage();
    trial.pending = std::move(section.rows);
    trial.flush(false);
    trial.flush(true);
    return trial.finish().value_or(pages);
}

// The page total: content pages plus the verification pages laid out for that very total.
// None when no total agrees with itself, so footers and the page count could not match.
std::optional<std::int64_t> settleTotal(ExhibitContent& content, const PageGeometry& geometry,
                                        std::int64_t contentPages) {
    std::int64_t guess = 1;
    for (int round = 0; round < 4; ++round) {
        std::int64_t measured = verificationPages(content, geometry, contentPages + guess);
        if (measured == guess)
            return contentPages + guess;
        guess = measured;
    }
    // Still moving (the page can grow with the total's digits and shrink back): try each count
    // upwards from the smallest seen until one reproduces itself.
    for (std::int64_t candidate = 1; candidate <= guess + 8; ++candidate)
        if (verificationPages(content, geometry, contentPages + candidate) == candidate)
            return contentPages + candidate;
    return std::nullopt;
}

// The temporary file the PDF is written to before it takes the destination's name, in writes of
// up to a mebibyte.
struct PartialFile {
    static constexpr std::size_t bufferSize = std::size_t{1} << 20;

    std::string path;
    int fd = -1;
    bool keep = false;
    // The errno of the first failed write, so a full disk is told as such.
    int writeError = 0;
    std::vector<unsigned char> buffer;
    // Paced to the disk and told of a cancellation, so that neither a write nor the final sync
    // keeps a cancelled export waiting on a slow disk.
    SafeFile::WritebackPacer pacer;
    std::function<bool()> stopped;

    ~PartialFile() {
        if (fd >= 0)
            ::close(fd);
        if (!keep && !path.empty())
            ::unlink(path.c_str());
    }

    // False once any write has failed: nothing after a gap is worth writing.
    bool append(const unsigned char* data, std::size_t length) {
        if (writeError != 0)
            return false;
        if (buffer.size() + length > bufferSize && !flush())
            return false;
        if (length >= bufferSize)
            return writeOut(data, length);
        if (buffer.capacity() < bufferSize)
            buffer.reserve(bufferSize);
        buffer.insert(buffer.end(), data, data + length);
        return true;
    }

    bool flush() {
        bool written = writeOut(buffer.data(), buffer.size());
        buffer.clear();
        return written;
    }

private:
    bool writeOut(const unsigned char* data, std::size_t length) {
        if (writeError == 0)
            writeError = pacer.write(fd, std::span(data, length), stopped);
        return writeError == 0;
    }
};

} // namespace

Expected<RenderResult, RenderError> renderExhibit(ExhibitContent& content, const RenderRun& run,
                                                  const std::string& destination) {
    const PageGeometry geometry = exhibitGeometry(run.pageSize);
    const bool cover = run.options.includeCoverPage;
    auto cancelled = [&] {
        return run.isCancelled && run.isCancelled();
    };
    auto report = [&](double fraction) {
        if (run.progress)
            run.progress(fraction);
    };

    // One set of workers for the whole run: each keeps its Pango font map from the measuring pass
    // into the drawing pass.
    WorkerPool workers(run.threads > 0 ? run.threads : availableCores());
    content.useWorkers(&workers);
    struct Release {
        ExhibitContent& content;
        ~Release() { content.useWorkers(nullptr); }
    } release{content};

    // Measuring pass.
    std::map<std::int64_t, std::int64_t> anchors;
    PageDisposal disposal;
    PageStream measuring(geometry, [&](Page&& page, std::int64_t) {
        disposal.add(std::move(page));
        return true;
    });
    measuring.onAnchor = [&](std::int64_t anchor, std::int64_t page) {
        anchors.try_emplace(anchor, page);
    };
    content.tape().reset(LayoutTape::Mode::record);
    auto measured = placeContent(content, measuring, cover, [&](double f) { report(0.35 * f); });
    if (!measured)
        return Unexpected(RenderError{RenderError::Kind::cancelled, destination});
    const std::int64_t contentPages = measuring.finish().value_or(measuring.pageCount());

    content.tape().mode = LayoutTape::Mode::off;
    auto settled = settleTotal(content, geometry, contentPages);
    if (!settled)
        return Unexpected(RenderError{RenderError::Kind::pageCountUnsettled, destination});
    const std::int64_t total = *settled;
    report(0.35);

    const std::string prefix = Bates::trimmedPrefix(run.options.batesPrefix);
    if (!prefix.empty() && run.options.batesStart < 0)
        return Unexpected(RenderError{RenderError::Kind::batesStartNegative, destination});
    if (!prefix.empty() && !Bates::rangeFits(run.options.batesStart, total))
        return Unexpected(RenderError{RenderError::Kind::batesRangeOutOfRange, destination});

    RenderResult result;
    for (const auto& [anchor, page] : anchors) {
        auto key = content.anchorKey(anchor);
        if (!key)
            continue;
        result.messagePages[*key] = page + 1;
        if (auto label = Bates::label(page, prefix, run.options.batesStart))
            result.messageBates[*key] = *label;
    }

    content.tape().reset(LayoutTape::Mode::replay);

    // The file is written under a temporary name beside the destination.
    PartialFile partial;
    partial.path = destination + ".partial-XXXXXX";
    partial.fd = ::mkostemp(partial.path.data(), O_CLOEXEC);
    if (partial.fd < 0) {
        partial.path.clear();
        return Unexpected(
            RenderError{RenderError::Kind::cannotCreatePDFContext, destination, errno});
    }
    ::fchmod(partial.fd, 0644);
    partial.stopped = cancelled;
    Pdf::File file(
        [&](const unsigned char* data, std::size_t length) { return partial.append(data, length); },
        geometry.size.width, geometry.size.height);
    Pdf::Fonts pdfFonts(file);
    DocumentInfo info = content.documentInfo();
    file.setInfo(Pdf::File::Info{info.title, info.author.value_or(std::string()), info.subject,
                                 info.keywords.value_or(std::string()), info.creator});

    std::optional<std::string> watermark;
    if (run.options.watermark) {
        std::string_view trimmed = Unicode::trimWhiteSpace(*run.options.watermark);
        if (!trimmed.empty())
            watermark = std::string(trimmed);
    }
    PageDrawer drawer(file, pdfFonts, geometry, content.fonts(),
                      PageDrawer::Texts{content.headerTitle(), run.options.exhibitLabel,
                                        run.options.caseName, watermark},
                      workers, run.isCancelled);

    // One cut of the prefix for every footer, made for the longest number so all pages agree.
    std::string shownPrefix;
    if (!prefix.empty())
        shownPrefix = Bates::footerPrefix(
            prefix, fmt::format("{:06}", run.options.batesStart + total - 1),
            content.fonts().smallBold, Bates::footerShare * geometry.contentWidth());
    auto footerLabel = [&](std::int64_t index) -> std::optional<std::string> {
        if (!Bates::label(index, prefix, run.options.batesStart))
            return std::nullopt;
        return shownPrefix + fmt::format("{:06}", run.options.batesStart + index);
    };
    std::vector<std::pair<Page, std::int64_t>> pending;
    auto afterPage = [&](std::int64_t pageNumber) {
        report(0.35 + 0.65 * static_cast<double>(pageNumber) / static_cast<double>(total));
        return !cancelled();
    };
    auto drawPending = [&]() -> bool {
        if (pending.empty())
            return true;
        if (cancelled())
            return false;
        std::vector<PageJob> jobs;
        for (auto& [page, index] : pending)
            jobs.push_back(PageJob{std::move(page), index + 1, total, footerLabel(index)});
        pending.clear();
        return drawer.drawPages(std::move(jobs), afterPage);
    };
    PageStream drawing(geometry, [&](Page&& page, std::int64_t index) {
        if (cancelled())
            return false;
        pending.emplace_back(std::move(page), index);
        return pending.size() < batchPages || drawPending();
    });
    // Drawing stops for a cancellation or for a page that could not be drawn.
    auto stopped = [&] {
        // A full disk fails every page after it: it is told as the write that failed.
        if (partial.writeError != 0)
            return Unexpected(
                RenderError{RenderError::Kind::fileFailed, destination, partial.writeError});
        if (const auto& failure = drawer.failure())
            return Unexpected(RenderError{RenderError::Kind::pageNotDrawn, destination, 0,
                                          failure->pageNumber, failure->reason});
        return Unexpected(RenderError{RenderError::Kind::cancelled, destination});
    };
    auto drawn = placeContent(content, drawing, cover, nullptr);
    if (!drawn)
        return stopped();
    content.tape().mode = LayoutTape::Mode::off;
    Section verification = content.verificationSection(total);
    if (!drawing.flush(true))
        return stopped();
    drawing.showsHeader = true;
    if (!drawing.finishPage())
        return stopped();
    drawing.pending = std::move(verification.rows);
    if (!drawing.flush(false))
        return stopped();
    auto pageCount = drawing.finish();
    if (!pageCount || !drawPending() || !drawer.finish(afterPage))
        return stopped();
    // Footers say "of total" and the verification page states the total: a file whose real page
    // count differs would contradict itself, so it is never written.
    if (*pageCount != total)
        return Unexpected(RenderError{RenderError::Kind::pageCountUnsettled, destination});

    // Outline.
    if (cover)
        file.addOutline(0, "Cover", 1);
    const std::map<std::int64_t, std::string> months = content.monthStarts();
    int messages = file.addOutline(0, content.isExcerpt() ? "Messages (excerpt)" : "Messages",
                                   drawn->messages + 1);
    for (const auto& [anchor, title] : months) {
        auto page = anchors.find(anchor);
        if (page == anchors.end())
            continue;
        file.addOutline(messages, title, page->second + 1);
    }
    if (drawn->calls)
        file.addOutline(0, "Calls", *drawn->calls + 1);
    file.addOutline(0, "Verification", contentPages + 1);

    // The fonts' subsets, then what closes the file.
    std::string fontError;
    const bool fontsWritten = pdfFonts.finish(fontError);
    const bool finished = fontsWritten && file.finish();
    // A failed write is told with its errno; anything else failed in drawing, not on the disk.
    if (partial.writeError != 0)
        return Unexpected(
            RenderError{RenderError::Kind::fileFailed, destination, partial.writeError});
    if (!fontsWritten)
        return Unexpected(
            RenderError{RenderError::Kind::pageNotDrawn, destination, 0, 0, fontError});
    if (!finished)
        return Unexpected(
            RenderError{RenderError::Kind::pageNotDrawn, destination, 0, 0, file.fault()});
    if (!partial.flush())
        return Unexpected(
            RenderError{RenderError::Kind::fileFailed, destination, partial.writeError});
    // Strict readers reject an object in use at offset 0; the finished file is mended in place
    // before it is synced, so a mend is synced with it. What was mended is not told.
    if (auto mended = PdfXref::fix(partial.path); !mended)
        return Unexpected(
            RenderError{RenderError::Kind::fileFailed, destination, mended.error().errorNumber});
    // The descriptor is closed even when syncing fails, and the first errno is the one told. The
    // sync goes a piece at a time, so a cancellation is seen even on a slow disk.
    int closeError = SafeFile::flushToStorage(partial.fd, cancelled);
    if (::close(partial.fd) != 0 && closeError == 0)
        closeError = errno;
    partial.fd = -1;
    if (closeError == ECANCELED)
        return Unexpected(RenderError{RenderError::Kind::cancelled, destination});
    if (closeError != 0)
        return Unexpected(RenderError{RenderError::Kind::fileFailed, destination, closeError});
    if (::rename(partial.path.c_str(), destination.c_str()) != 0)
        return Unexpected(RenderError{RenderError::Kind::fileFailed, destination, errno});
    partial.keep = true;
    report(1.0);

    result.pageCount = *pageCount;
    auto first = Bates::label(0, prefix, run.options.batesStart);
    if (first)
        result.batesRange =
            BatesRange{*first, *Bates::label(*pageCount - 1, prefix, run.options.batesStart)};
    result.missingAttachmentIDs = content.missingAttachmentIDs();
    result.missingAttachmentIDs.insert(drawer.failedImages().begin(), drawer.failedImages().end());
    result.embeddedImageCount = drawer.embeddedImages();
    return result;
}

} // namespace vellumark
