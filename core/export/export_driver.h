// The one entry of the export pipeline: selects what the exhibit contains, runs the export folder
// run with the PDF step, and turns the outcome into the summary the export sheet shows or into
// one failure sentence. Cancellation is reported as its own case, never as a failure.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/expected.h"
#include "core/export/bundle_request.h"
#include "core/export_records/exhibit_pdf_renderer.h"
#include "core/export_records/export_request.h"

namespace vellumark {

// What the library hands the export besides the request.
struct ExportEnvironment {
    std::vector<std::string> redactionTerms;
    ExportCancellationRef cancellation;
    MaterializeAttachment materialize;
    // The folders each attachment path read from a database must stay inside.
    AttachmentRoots attachmentRoots;
    std::vector<SourceFingerprint> sourceFingerprints;
    VellumarkVersion version;
    std::vector<std::string> sourceNotes;
    // Member sources whose messages could not be read into this export.
    std::vector<SourceNotRead> sourcesNotRead;
};

struct ExportFailure {
    enum class Kind { cancelled, nothingToExport, exportFailed };
    Kind kind = Kind::exportFailed;
    // The sentence of exportFailed.
    std::string reason;

    bool isCancellation() const { return kind == Kind::cancelled; }
    friend bool operator==(const ExportFailure&, const ExportFailure&) = default;
};

std::string description(const ExportFailure& failure);

// What the selection stage decides.
struct ExportSelectionResult {
    ExportSelection selection;
    std::vector<Redaction> redactions;
    ExportScope scope;
    std::map<std::string, std::int64_t> omittedBefore;
    std::map<std::string, std::vector<SourceKind>> sources;
};

// The selection stage alone, as an export runs it; tests check what it picks through this.
Expected<ExportSelectionResult, ExportFailure>
selectForExport(const ExportRequest& request, const Conversation& conversation,
                const MergedMessages& merged, const std::vector<Call>& calls,
                const RedactionMatcher& matcher, const ExportEnvironment& environment);

// The failure sentence of an error of the folder run.
ExportFailure exportFailureText(const ExportError& error);
// The failure sentence of an error of the PDF renderer.
ExportFailure exportFailureText(const ExhibitRenderError& error);

Expected<ExportSummary, ExportFailure>
exportConversation(const ExportRequest& request, const Conversation& conversation,
                   const MergedMessages& merged, const std::vector<Call>& calls,
                   const std::vector<SourceInfo>& sources, Date exportDate,
                   const ExportEnvironment& environment, const ExportProgress& progress,
                   const ExhibitRenderEngine& renderer);
// The same, for a caller done with the merged list: the selection takes the records from it
// instead of copying them.
Expected<ExportSummary, ExportFailure>
exportConversation(const ExportRequest& request, const Conversation& conversation,
                   MergedMessages&& merged, const std::vector<Call>& calls,
                   const std::vector<SourceInfo>& sources, Date exportDate,
                   const ExportEnvironment& environment, const ExportProgress& progress,
                   const ExhibitRenderEngine& renderer);

} // namespace vellumark
