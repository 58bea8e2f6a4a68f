// The PDF step's side of the exhibit renderer: the export-wide settings it is made with, the
// facts about the attachment copies, what it gives back, and the entry the export calls. The PDF
// drawing itself implements ExhibitRenderEngine elsewhere; tests implement it with a stand-in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/date.h"
#include "core/base/expected.h"
#include "core/export_records/export_cancellation.h"
#include "core/export_records/export_redaction.h"
#include "core/export_records/export_scope.h"
#include "core/export_records/vellumark_version.h"
#include "core/model/exhibit_options.h"
#include "core/model/export_selection.h"
#include "core/model/redaction.h"
#include "core/model/source_fingerprint.h"
#include "core/model/source_info.h"

namespace vellumark {

enum class ExhibitPageSize { usLetter, a4 };

struct RenderAttachments {
    std::map<std::string, std::string> hashes;
    std::optional<std::map<std::string, std::filesystem::path>> files;
    std::map<std::string, std::string> displayNames;
    std::map<std::string, std::int64_t> sizes;
};

struct BatesRange {
    std::string first;
    std::string last;
    friend bool operator==(const BatesRange&, const BatesRange&) = default;
};

struct RenderResult {
    std::int64_t pageCount = 0;
    std::optional<BatesRange> batesRange;
    std::map<std::string, std::int64_t> messagePages;
    std::map<std::string, std::string> messageBates;
    std::set<std::string> missingAttachmentIDs;
    std::int64_t embeddedImageCount = 0;
    friend bool operator==(const RenderResult&, const RenderResult&) = default;
};

struct ExhibitRenderError {
    enum class Kind {
        cannotCreatePDFContext,
        cancelled,
        // The Bates numbers of the pages would pass the largest number a label can hold.
        batesNumbersOverflow,
        // The Bates start number is below 0.
        batesStartNegative,
        // Drawing a page failed (`page`, from 1; 0 when the document as a whole failed), with
        // the drawing library's reason in `detail`: no PDF is written rather than one that lacks
        // what that page should show.
        pageNotDrawn,
        // No page total agreed with the pages it produced, so footers and page count would differ.
        pageCountUnsettled,
        // The PDF file could not be written, closed or renamed: `errorNumber` is the errno.
        fileNotWritten,
    };
    Kind kind = Kind::cannotCreatePDFContext;
    std::filesystem::path pdf;
    int errorNumber = 0;
    std::int64_t page = 0;
    std::string detail;
    bool isCancellation() const { return kind == Kind::cancelled; }
    friend bool operator==(const ExhibitRenderError&, const ExhibitRenderError&) = default;
};

std::string description(const ExhibitRenderError& error);

// A source the exhibit should hold messages of and could not read, and why.
struct SourceNotRead {
    SourceInfo source;
    std::string reason;
    friend bool operator==(const SourceNotRead&, const SourceNotRead&) = default;
};

// The export-wide settings of one exhibit.
struct ExhibitPDFRenderer {
    ExhibitPageSize pageSize = ExhibitPageSize::usLetter;
    Date exportDate;
    std::vector<std::string> filterNotes;
    std::vector<std::string> sourceNotes;
    std::map<std::string, std::int64_t> omittedBefore;
    ExportScope scope;
    RedactionTerms redactionTerms;
    VellumarkVersion version;
    std::vector<SourceFingerprint> sourceFingerprints;
    // Listed on the cover and the verification page beside the sources read.
    std::vector<SourceNotRead> sourcesNotRead;
    ExportCancellationRef cancellation;
};

// Draws the exhibit PDF to `pdf`, reporting fractions from 0 to 1.
class ExhibitRenderEngine {
public:
    virtual ~ExhibitRenderEngine() = default;
    virtual Expected<RenderResult, ExhibitRenderError>
    render(const ExhibitPDFRenderer& renderer, const ExportSelection& selection,
           const std::vector<SourceInfo>& sources, const ExhibitOptions& options,
           const std::vector<Redaction>& redactions, const RenderAttachments& attachments,
           const std::filesystem::path& pdf, const std::function<void(double)>& progress) const = 0;
};

} // namespace vellumark
