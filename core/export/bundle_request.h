// What the export folder run is asked to write, what it hands the PDF step, and what it returns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/date.h"
#include "core/export_records/exhibit_pdf_renderer.h"
#include "core/export_records/export_cancellation.h"
#include "core/export_records/export_support.h"
#include "core/model/attachment.h"
#include "core/model/exhibit_options.h"
#include "core/model/export_selection.h"
#include "core/model/participant.h"
#include "core/model/redaction.h"
#include "core/model/source_kind.h"

namespace vellumark {

// One attachment of an exported message as the export handled it.
struct ExportedAttachment {
    std::string messageID;
    std::string attachmentID;
    Date messageDate;
    Participant sender;
    std::string originalName;
    std::string displayName;
    std::optional<std::string> mimeType;
    std::optional<std::int64_t> byteCount;
    // "Attachments/<name>"; absent when the file was not copied.
    std::optional<std::string> relativePath;
    std::optional<std::string> sha256;

    bool isMissing() const { return !relativePath.has_value(); }
    friend bool operator==(const ExportedAttachment&, const ExportedAttachment&) = default;
};

// The attachments that never reached the export folder. A copy whose picture the PDF could not
// draw is not among them: it is in the folder and in SHA256SUMS.txt, and the PDF counts it as
// exported, so the summary and the workbook do too.
inline std::int64_t missingAttachmentCount(const std::vector<ExportedAttachment>& attachments) {
    return std::count_if(attachments.begin(), attachments.end(),
                         [](const ExportedAttachment& a) { return a.isMissing(); });
}

// One line of SHA256SUMS.txt.
struct FileHash {
    std::string relativePath;
    std::string sha256;
    friend bool operator==(const FileHash&, const FileHash&) = default;
};

// The local file of an attachment, fetched out of its source when needed; nullopt when it has
// none or fetching failed. Callable from any thread.
using MaterializeAttachment =
    std::function<std::optional<std::filesystem::path>(const Attachment&)>;

// The folders a path read from a source's database must stay inside; nullopt when the file is
// not confined (it did not come from a database).
using AttachmentRoots =
    std::function<std::optional<std::vector<std::filesystem::path>>(const Attachment&)>;

using ExportProgress = std::function<void(double fraction, const std::string& text)>;

struct BundleRequest {
    ExportSelection selection;
    ExhibitOptions options;
    std::vector<Redaction> redactions;
    std::map<std::string, std::vector<SourceKind>> sources;
    std::filesystem::path destination;
    Date exportDate;
    ExportDocumentInfo info;
    ExportCancellationRef cancellation;
    MaterializeAttachment materialize;
    AttachmentRoots attachmentRoots;
    ExportProgress progress;
};

struct PDFRenderContext {
    std::filesystem::path folderURL;
    std::filesystem::path pdfURL;
    std::vector<ExportedAttachment> attachments;
    std::map<std::string, std::string> attachmentHashes;
    std::map<std::string, std::filesystem::path> attachmentFiles;
    std::map<std::string, std::string> attachmentNames;

    // The renderer's attachment record: sizes of the copied attachments with a byte count.
    RenderAttachments renderAttachments() const;
};

struct BundleResult {
    std::filesystem::path folderURL;
    std::filesystem::path pdfURL;
    std::filesystem::path xlsxURL;
    std::filesystem::path checksumsURL;
    std::vector<ExportedAttachment> attachments;
    std::vector<FileHash> fileHashes;
    PDFRenderOutput pdfOutput;
};

} // namespace vellumark
