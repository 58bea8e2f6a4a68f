// The exhibit PDF: lays the content out twice (measuring, then drawing the recorded lines),
// settles the page total of the verification page, numbers the pages and writes the file with
// its outline and document information.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.h"
#include "core/export_records/exhibit_pdf_renderer.h"
#include "core/model/exhibit_options.h"
#include "core/render/layout_tape.h"
#include "core/render/layout_types.h"
#include "core/render/render_error.h"

namespace vellumark {

class WorkerPool;

namespace ExhibitPageSizes {
Size size(ExhibitPageSize pageSize);
std::string rawValue(ExhibitPageSize pageSize);
std::optional<ExhibitPageSize> fromRawValue(std::string_view raw);
} // namespace ExhibitPageSizes

// The document information of the PDF.
struct DocumentInfo {
    std::string title;
    std::string creator;
    std::string subject;
    std::optional<std::string> author;
    std::optional<std::string> keywords;
};

// What the renderer lays out: the sections of one exhibit. The document builder is the real one;
// every call must give the same rows on every pass.
class ExhibitContent {
public:
    virtual ~ExhibitContent() = default;

    // The tape every text of the sections is laid out through.
    virtual LayoutTape& tape() = 0;
    virtual std::vector<Row> coverRows() = 0;
    // Hands the messages section's rows over in batches; false when cancelled.
    using RowSink = std::function<bool(std::vector<Row>&&)>;
    virtual bool messagesSection(const std::function<void(double)>& progress,
                                 const RowSink& sink) = 0;
    virtual bool hasCalls() const = 0;
    virtual std::vector<Row> callsRows() = 0;
    // The verification section for a total page count.
    virtual Section verificationSection(std::int64_t totalPages) = 0;
    // Message index (anchor) to the month title of the first message of each month.
    virtual std::map<std::int64_t, std::string> monthStarts() const = 0;
    // The id a row anchor stands for: a message id, a group event id, or none.
    virtual std::optional<std::string> anchorKey(std::int64_t anchor) const = 0;
    virtual bool isExcerpt() const = 0;
    virtual std::string headerTitle() const = 0;
    virtual DocumentInfo documentInfo() const = 0;
    virtual std::set<std::string> missingAttachmentIDs() const = 0;
    virtual Fonts fonts() const = 0;
    // The workers the content may build on while it is laid out; none before the first pass.
    virtual void useWorkers(WorkerPool*) {}
};

namespace Bates {
// The prefix without NUL and without spaces and tabs at either end (line breaks stay); absent
// counts as empty.
std::string trimmedPrefix(const std::optional<std::string>& prefix);
// The prefix and the number (page index + start) zero-padded to six digits; none when the prefix
// is empty or the number is out of range.
std::optional<std::string> label(std::int64_t pageIndex, std::string_view trimmedPrefix,
                                 std::int64_t start);
// Whether the numbers start .. start + pageCount - 1 are all non-negative 64-bit values.
bool rangeFits(std::int64_t start, std::int64_t pageCount);
// The share of the content width the footer gives the Bates label.
inline constexpr double footerShare = 0.3;
// The prefix as the footer shows it before `number` within `width` in `font`: on one line, and
// cut with "…" when the whole label is wider; the number is never cut.
std::string footerPrefix(std::string_view trimmedPrefix, std::string_view number, const Font& font,
                         double width);
// Whether the footer of an exhibit on this paper will cut the prefix (measured with the start
// number; an empty prefix draws no label).
bool prefixIsCut(const std::optional<std::string>& prefix, std::int64_t start,
                 ExhibitPageSize pageSize);
} // namespace Bates

struct RenderRun {
    ExhibitPageSize pageSize = ExhibitPageSize::usLetter;
    ExhibitOptions options;
    // Checked for every page and batch drawn; true stops the run as cancelled.
    std::function<bool()> isCancelled;
    // Fractions between 0 and 1, called from the rendering thread only.
    std::function<void(double)> progress;
    // How many threads lay the exhibit out and draw it; 0 for as many as the process has cores.
    // The file is the same whatever the number.
    unsigned threads = 0;
};

// Renders the content into `destination`. The file appears only when the whole exhibit is
// written; on any error nothing is left behind.
Expected<RenderResult, RenderError> renderExhibit(ExhibitContent& content, const RenderRun& run,
                                                  const std::string& destination);

PageGeometry exhibitGeometry(ExhibitPageSize pageSize);

} // namespace vellumark
