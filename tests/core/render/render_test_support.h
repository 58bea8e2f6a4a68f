// Shared pieces of the render tests: pinned fonts, a small content source, command helpers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>

#include "core/base/expected.h"
#include "core/export_records/exhibit_pdf_renderer.h"
#include "core/render/exhibit_renderer.h"
#include "core/render/layout_tape.h"

namespace vellumark::RenderTest {

// Output of a shell command (stdout), and its exit status.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult run(const std::string& command);

// Message texts in every script the fonts cover, a long one that wraps, emoji sequences and a
// bidirectional override.
std::vector<std::string> sampleMessages();

// A fresh private folder for one test.
std::string scratchFolder();

// The pixels of one page rendered by poppler at 72 dots per inch, so one pixel per point; empty
// when it cannot be rendered.
struct Raster {
    int width = 0;
    int height = 0;
    std::string rgb;
    // The colour at a point in PDF space (y up from the bottom).
    std::array<int, 3> at(double x, double y) const {
        int column = static_cast<int>(x);
        int row = height - 1 - static_cast<int>(y);
        std::size_t offset = (static_cast<std::size_t>(row) * width + column) * 3;
        return {static_cast<unsigned char>(rgb[offset]),
                static_cast<unsigned char>(rgb[offset + 1]),
                static_cast<unsigned char>(rgb[offset + 2])};
    }
};
// Page `page` (from 1) of the file.
Raster rasterise(const std::string& pdfPath, int page);

// The PDF readers the exhibit is read with: poppler (pdftotext, Evince, Okular), MuPDF and
// Ghostscript.
enum class Reader { poppler, mupdf, ghostscript };
inline constexpr Reader readers[] = {Reader::poppler, Reader::mupdf, Reader::ghostscript};
const char* nameOf(Reader reader);
// Text as the readers' text is compared: NFC, each run of white space one space.
std::string folded(std::string_view text);
// The text of the whole file as the reader gives it back, folded, without the direction marks
// poppler puts around right-to-left words it reorders.
std::string readBack(Reader reader, const std::string& pdf);

// March 2024: the time the test conversations start at.
inline const Date start = Date::fromUnixSeconds(1710000000);
// Message `i` of a conversation with Anna Berg, an hour after the one before, from the owner when
// `own`.
Message message(int i, std::string text, bool own = false);

// What the export hands the PDF step for a conversation with Anna Berg, read from the owner's Mac.
struct ExportFixture {
    std::string folder = scratchFolder();
    ExhibitPDFRenderer renderer;
    ExportSelection selection;
    std::vector<SourceInfo> sources;
    ExhibitOptions options;
    std::vector<Redaction> redactions;
    RenderAttachments attachments;

    ExportFixture();
    // Gives message `index` an attachment `id` of type `mime`, read from `file` when there is one.
    void attach(std::size_t index, std::string id, std::string mime,
                std::optional<std::string> file);
    // The export's own PDF step, into `name` in the folder.
    Expected<RenderResult, ExhibitRenderError> render(const std::string& name = "exhibit.pdf");
};

// Process-wide settings a test changes for a while and puts back when the guard goes, even when
// an assertion ends the test early: the tests of one shard share a process.
class IgnoredSignal {
public:
    explicit IgnoredSignal(int signal);
    ~IgnoredSignal();
    IgnoredSignal(const IgnoredSignal&) = delete;
    IgnoredSignal& operator=(const IgnoredSignal&) = delete;

private:
    int signal_;
    struct sigaction previous_ {};
};

// The size a file of this process may grow to (RLIMIT_FSIZE); writes past it fail with EFBIG
// while SIGXFSZ is ignored.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
};

// Line rows of a paragraph laid out through a tape, each line one row.
std::vector<Row> paragraphRows(LayoutTape& tape, const TextRef& text, double x, double width,
                               BreakMode mode = BreakMode::word);

// Content of paragraphs, one "message" each, with optional calls and a verification section whose
// rows can depend on the total.
class TestContent : public ExhibitContent {
public:
    PageGeometry geometry = exhibitGeometry(ExhibitPageSize::usLetter);
    Fonts fontSet = Fonts::make();
    std::vector<TextRef> messages;
    std::vector<Row> extraMessageRows;
    bool calls = false;
    bool excerpt = false;
    std::function<Section(std::int64_t)> verification;
    std::map<std::int64_t, std::string> months;
    std::set<std::string> missing;

    LayoutTape& tape() override { return tape_; }
    std::vector<Row> coverRows() override;
    bool messagesSection(const std::function<void(double)>& progress, const RowSink& sink) override;
    bool hasCalls() const override { return calls; }
    std::vector<Row> callsRows() override;
    Section verificationSection(std::int64_t totalPages) override;
    std::map<std::int64_t, std::string> monthStarts() const override { return months; }
    std::optional<std::string> anchorKey(std::int64_t anchor) const override;
    bool isExcerpt() const override { return excerpt; }
    std::string title = "Test conversation";
    std::string headerTitle() const override { return title; }
    DocumentInfo documentInfo() const override;
    std::set<std::string> missingAttachmentIDs() const override { return missing; }
    Fonts fonts() const override { return fontSet; }

private:
    LayoutTape tape_;
};

} // namespace vellumark::RenderTest
