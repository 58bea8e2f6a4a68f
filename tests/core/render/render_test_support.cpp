// Shared pieces of the render tests.
#include "render_test_support.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <sys/wait.h>
#include <unicode/uchar.h>

#include "core/base/nfc.h"
#include "core/base/utf8.h"
#include "core/render/document_builder.h"

namespace vellumark::RenderTest {

namespace {
// Fonts are pinned before fontconfig first reads its configuration.
const bool fontsPinned = [] {
    const char* source = std::getenv("VELLUMARK_SOURCE_DIR");
    std::string root = source ? source : VELLUMARK_TEST_SOURCE_ROOT;
    // The final 1 overwrites a value already in the environment, so a developer's own font setup
    // cannot change the layout. This runs during static initialisation, ahead of main.
    setenv("FONTCONFIG_FILE", (root + "/tests/core/render/fonts.conf").c_str(), 1);
    return true;
}();
} // namespace

// Captures standard output only; a command that wants its errors hidden has to redirect them
// itself. The status is the shell's exit code, or -1 when the shell did not exit normally.
CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    // The pipe is drained to its end before pclose, as a command with much output would otherwise
    // block or be cut off. Appending by count keeps zero bytes.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The samples cover wrapping, right-to-left and mixed text, scripts without spaces, combining
// marks, joined emoji and direction controls. The controls U+202E and U+202C are dropped by
// readBack but kept by folded, which matters when the two results are compared.
std::vector<std::string> sampleMessages() {
    return {
        "Plain English message that is long enough to wrap across a few lines of the bubble, so "
        "the bubble grows "
        "with it and the line breaking of the measuring and drawing passes has to agree exactly.",
        "\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 \u0641\u064A \u0647\u0630\u0627 "
        "\u0627\u0644\u0645\u0643\u0627\u0646",
        "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD, with Latin after it",
        "\u4ECA\u65E5\u306F\u3044\u3044\u5929\u6C17\u3067\u3059\u306D\u3002",
        "\u0928\u092E\u0938\u094D\u0924\u0947 \u0906\u092A \u0915\u0948\u0938\u0947 "
        "\u0939\u0948\u0902",
        "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A",
        "Emoji \U0001F600\U0001F44D\U0001F3FD\U0001F680 and a family "
        "\U0001F468\u200D\U0001F469\u200D\U0001F467",
        "Override \u202Eevil\u202C shown",
        "short",
    };
}

namespace {
// The folders this test process made, removed when it ends: every test runs in a process of its
// own, and the PDFs and pictures they leave add up in the temporary folder.
class ScratchFolders {
public:
    ~ScratchFolders() {
        for (const std::string& folder : folders_) {
            // The error_code overload reports failure without throwing, so one folder that cannot
            // be removed does not end the process or keep the others from being tried.
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
    void add(std::string folder) {
        std::lock_guard guard(lock_);
        folders_.push_back(std::move(folder));
    }

private:
    std::mutex lock_;
    std::vector<std::string> folders_;
};
} // namespace

std::string scratchFolder() {
    // Created on the first call and destroyed at normal process exit, so a folder outlives the
    // test that asked for it.
    static ScratchFolders made;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vellumark-render-XXXXXX").string();
    // mkdtemp writes the unique name into the pattern itself, which is why the same string is then
    // recorded and returned. On failure the result is empty and nothing is recorded.
    if (!::mkdtemp(pattern.data()))
        return {};
    made.add(pattern);
    return pattern;
}

const char* nameOf(Reader reader) {
    switch (reader) {
    case Reader::poppler:
        return "pdftotext";
    case Reader::mupdf:
        return "mutool";
    case Reader::ghostscript:
        return "gs txtwrite";
    }
    return "";
}

// Brings text to a form in which readers can be compared: composed characters, and each run of
// white space as one plain space. " a \n b " becomes "a b".
std::string folded(std::string_view text) {
    std::string out;
    bool space = false;
    Utf8::forEachScalar(Nfc::normalized(text), [&](char32_t c, std::size_t, std::size_t) {
        if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
            // A space is only remembered here and written before the next visible character.
            // Leading white space is dropped because the output is still empty, and trailing white
            // space because no character follows.
            space = !out.empty();
            return;
        }
        if (space)
            out += ' ';
        space = false;
        Utf8::append(out, c);
    });
    return out;
}

// The exit status is not looked at, so a reader that fails yields whatever it printed, possibly an
// empty string.
std::string readBack(Reader reader, const std::string& pdf) {
    std::string text;
    switch (reader) {
    case Reader::poppler:
        text = run("pdftotext '" + pdf + "' - 2>/dev/null").output;
        break;
    case Reader::mupdf:
        text = run("mutool draw -q -F txt '" + pdf + "' 2>/dev/null").output;
        break;
    case Reader::ghostscript:
        text = run("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=txtwrite -sOutputFile=- '" + pdf +
                   "' 2>/dev/null")
                   .output;
        break;
    }
    std::string unmarked;
    Utf8::forEachScalar(text, [&](char32_t c, std::size_t, std::size_t) {
        // Removes the direction embeddings and overrides U+202A to U+202E. This comes before
        // folding so that spaces on both sides of a removed control still merge into one.
        if (c < 0x202A || c > 0x202E)
            Utf8::append(unmarked, c);
    });
    return folded(unmarked);
}

// The index fixes everything but text and sender: message 3 is "m3", three hours after the start
// and sent as SMS, while 1 and 2 are iMessage.
Message message(int i, std::string text, bool own) {
    Message m;
    m.id = "m" + std::to_string(i);
    m.guid = "guid-" + std::to_string(i);
    m.date = start.addingSeconds(i * 3600.0);
    m.isFromMe = own;
    m.sender = own ? Participant{"me", std::nullopt, true}
                   : Participant{"+15551234567", "Anna Berg", false};
    m.service = i % 3 == 0 ? Service::sms : Service::iMessage;
    m.text = std::move(text);
    return m;
}

// At 72 dots per inch one pixel equals one PDF point, so layout coordinates can be used directly
// on the picture. Pages count from 1, and every failure returns a default Raster.
Raster rasterise(const std::string& pdfPath, int page) {
    std::string stem = pdfPath + "-page" + std::to_string(page);
    std::string command = "pdftoppm -r 72 -singlefile -f " + std::to_string(page) + " -l " +
                          std::to_string(page) + " '" + pdfPath + "' '" + stem + "'";
    Raster raster;
    if (run(command).status != 0)
        return raster;
    std::ifstream in(stem + ".ppm", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string ppm = bytes.str();
    std::istringstream header(ppm);
    std::string magic;
    int maximum = 0;
    header >> magic >> raster.width >> raster.height >> maximum;
    // Exactly one white-space byte separates the header from the pixels. Skipping more would
    // swallow pixel bytes that happen to have white-space values.
    header.get();
    if (!header)
        return {};
    raster.rgb = ppm.substr(static_cast<std::size_t>(header.tellg()));
    // Three bytes per pixel are required: a 612 by 792 page must give 1,454,112 bytes. A truncated
    // picture or another format is thus discarded whole.
    if (magic != "P6" ||
        raster.rgb.size() != static_cast<std::size_t>(raster.width) * raster.height * 3)
        raster = {};
    return raster;
}

ExportFixture::ExportFixture() {
    // Thirty days after the start, so messages made with an index below 720 are dated before the
    // export.
    renderer.exportDate = start.addingSeconds(86400 * 30);
    renderer.version = VellumarkVersion{"1.0", "42"};
    selection.conversation.title = "Anna Berg";
    selection.conversation.participants = {Participant{"+15551234567", "Anna Berg", false}};
    SourceInfo source;
    source.kind = SourceKind::macMessages;
    source.path = "/Users/owner/Library/Messages/chat.db";
    source.deviceName = "Owner's Mac";
    source.ownerHandle = "+15550000000";
    sources.push_back(source);
}

// The message must already be in the selection, as at() throws for an index out of range. Without
// a file the attachment has no local path.
void ExportFixture::attach(std::size_t index, std::string id, std::string mime,
                           std::optional<std::string> file) {
    Attachment a;
    a.id = std::move(id);
    // Built from a.id because the parameter id has already been moved from.
    a.filename = a.id + ".bin";
    a.mimeType = std::move(mime);
    if (file)
        a.localURL = std::filesystem::path(*file);
    selection.messages.at(index).attachments.push_back(a);
}

// Uses the fixture's members as they stand at the call, so a test changes them first.
Expected<RenderResult, ExhibitRenderError> ExportFixture::render(const std::string& name) {
    return ExhibitPdfEngine().render(renderer, selection, sources, options, redactions, attachments,
                                     folder + "/" + name, nullptr);
}

// The disposition belongs to the whole process. It is saved here and put back by the destructor,
// so nested objects for one signal must end in reverse order.
IgnoredSignal::IgnoredSignal(int signal) : signal_(signal) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(signal_, &ignore, &previous_);
}

IgnoredSignal::~IgnoredSignal() {
    ::sigaction(signal_, &previous_, nullptr);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    // Only the soft limit is lowered. The hard limit stays, which lets the destructor raise the
    // soft one again without privileges. A write past the limit raises SIGXFSZ, which ends the
    // process unless ignored; when ignored, the write fails with an error instead.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
}

// Turns each laid-out line into a row of its own, so a paragraph can be split between any two
// lines.
std::vector<Row> paragraphRows(LayoutTape& tape, const TextRef& text, double x, double width,
                               BreakMode mode) {
    std::vector<Row> rows;
    for (const LaidLine& line : tape.layout(text, mode, width)) {
        Row row;
        double lead = std::max(2.0, line.leading);
        row.height = std::ceil(line.ascent + line.descent + lead);
        // Half of the lead goes above the line. With ascent 9.5, descent 2.5 and no leading, the
        // lead is 2, the row is 14 high and the text sits at 10.5.
        LineSpec lineSpec{line.location, line.length, x, line.ascent + lead / 2, 0, row.height};
        row.ops.emplace_back(TextOp{line.text, {lineSpec}});
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<Row> TestContent::coverRows() {
    return paragraphRows(
        tape_, std::make_shared<AttributedText>("Cover page text", fontSet.title, Palette::text),
        geometry.marginX, geometry.contentWidth());
}

// Hands over one message per sink call. A false from the sink stops at once and is passed on,
// without reporting progress for that message.
bool TestContent::messagesSection(const std::function<void(double)>& progress,
                                  const RowSink& sink) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // The text is inset by 8 on each side of the bubble, which spans the full content width.
        std::vector<Row> rows =
            paragraphRows(tape_, messages[i], geometry.marginX + 8, geometry.contentWidth() - 16);
        // Only the first row carries the anchor, and a text that produced no lines has no row to
        // carry it.
        if (!rows.empty())
            rows.front().anchorMessage = static_cast<std::int64_t>(i);
        for (Row& row : rows)
            row.bubble = Bubble{static_cast<std::int64_t>(i), geometry.marginX,
                                geometry.contentWidth(), Palette::incomingBubble, nullptr};
        // Added after the bubble loop so that the gap between messages stays outside the bubble.
        rows.push_back(spacerRow(12));
        if (!sink(std::move(rows)))
            return false;
        if (progress)
            progress(static_cast<double>(i + 1) / static_cast<double>(messages.size()));
    }
    // Passes a copy, so the member still has its rows if the section is produced again. Progress
    // has already reached 1 by then.
    if (!extraMessageRows.empty())
        return sink(std::vector<Row>(extraMessageRows));
    return true;
}

std::vector<Row> TestContent::callsRows() {
    return paragraphRows(
        tape_, std::make_shared<AttributedText>("Calls table", fontSet.heading, Palette::text),
        geometry.marginX, geometry.contentWidth());
}

// A test may supply its own section; otherwise the page total is printed, which makes the number
// passed in visible in the PDF.
Section TestContent::verificationSection(std::int64_t totalPages) {
    if (verification)
        return verification(totalPages);
    Section section;
    section.rows = paragraphRows(
        tape_,
        std::make_shared<AttributedText>("Verification: " + std::to_string(totalPages) + " pages",
                                         fontSet.heading, Palette::text),
        geometry.marginX, geometry.contentWidth());
    return section;
}

// Anchors are the message indexes set in messagesSection. With three messages, 2 gives "m2", while
// -1 and 3 give nothing.
std::optional<std::string> TestContent::anchorKey(std::int64_t anchor) const {
    if (anchor < 0 || anchor >= static_cast<std::int64_t>(messages.size()))
        return std::nullopt;
    return "m" + std::to_string(anchor);
}

DocumentInfo TestContent::documentInfo() const {
    return DocumentInfo{"Exhibit A: Test conversation", "Vellumark 1.0 (1)",
                        "Messages: Test conversation", std::string("Preparer"),
                        std::string("Case 1")};
}

} // namespace vellumark::RenderTest

// Fontconfig, Pango and cairo keep process-wide caches of fonts and patterns that they never give
// back, and the HEVC encoder behind the HEIC fixture keeps a global buffer; not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its exact C name and matches each line as part of a
    // module or function name. "libpango" has no suffix, so it also covers libraries such as
    // libpangocairo.
    return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libharfbuzz.so\nleak:"
           "libx265.so\n";
}
