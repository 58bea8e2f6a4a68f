// The steps run in a fixed order with a cancellation check between them, all inside a staging
// folder whose owner removes it on every way out that does not end in its publication.
#include "core/export/bundle_exporter.h"

#include <cerrno>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/base/unicode_properties.h"
#include "core/export/bundle_files.h"
#include "core/export/exhibit_workbook.h"
#include "core/export/staging_folder.h"
#include "core/export/text_appendix.h"
#include "core/export/xlsx_writer.h"
#include "core/export_records/export_support.h"
#include "core/export_records/export_text.h"

namespace vellumark {

using ExportText::isSpaceOrTab;

RenderAttachments PDFRenderContext::renderAttachments() const {
    RenderAttachments record;
    record.hashes = attachmentHashes;
    record.files = attachmentFiles;
    record.displayNames = attachmentNames;
    for (const ExportedAttachment& a : attachments) {
        if (a.relativePath && a.byteCount)
            record.sizes[a.attachmentID] = *a.byteCount;
    }
    return record;
}

namespace BundleExporter {

namespace {

void report(const BundleRequest& request, double fraction, const char* text) {
    if (request.progress)
        request.progress(fraction, text);
}

// The steps once the staging folder exists, ending in its publication under the base name. Every
// file is made through the staging folder's descriptor: the writers that take only a path are
// given one that leads through it too.
Expected<BundleResult, ExportError> fill(const BundleRequest& request, const PDFStep& pdfStep,
                                         StagingFolder& staging, const std::string& baseName,
                                         const std::optional<std::string>& label) {
    const FolderRef folder = staging.folder();
    const std::filesystem::path& reached = staging.pathThroughDescriptor();
    // Between files: a cancellation, or a destination that no longer leads where the export
    // began, ends the export there rather than at its publication.
    auto betweenFiles = [&]() -> Expected<void, ExportError> {
        VELLUMARK_TRY(checkCancellation(request.cancellation));
        return staging.checkInPlace();
    };
    report(request, 0.02, "Copying attachments");
    VELLUMARK_TRY_ASSIGN(auto attachments,
                         copyAttachments(request, folder, staging.expectedName(baseName),
                                         [&] { return staging.checkInPlace(); }));

    PDFRenderContext context;
    context.folderURL = reached;
    context.pdfURL = reached / (baseName + ".pdf");
    for (const ExportedAttachment& a : attachments) {
        context.attachmentNames[a.attachmentID] = a.displayName;
        if (a.sha256 && a.relativePath) {
            context.attachmentHashes[a.attachmentID] = *a.sha256;
            context.attachmentFiles[a.attachmentID] = reached / *a.relativePath;
        }
    }
    context.attachments = attachments;
    VELLUMARK_TRY(betweenFiles());
    report(request, 0.15, "Creating the PDF");
    VELLUMARK_TRY_ASSIGN(PDFRenderOutput pdfOutput, pdfStep(context));
    const std::string pdfTarget = baseName + ".pdf";
    struct stat status {};
    if (::fstatat(folder.fd, pdfTarget.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return Unexpected(ExportError::fileNotWritten(folder.shown(pdfTarget).string()));
    VELLUMARK_TRY_ASSIGN(std::string pdf, normalizeStoredName(folder, pdfTarget));
    VELLUMARK_TRY(betweenFiles());

    // The text copy reads only what the workbook reads, so it is put together on its own thread
    // while the workbook is written; it is written to the folder after the workbook. A cancelled
    // export waits for that thread, so it asks the cancellation too.
    std::future<std::string> textCopy;
    if (request.info.scope.textAppendix)
        textCopy = std::async(std::launch::async, [&request, &pdfOutput] {
            return TextAppendix::build(
                request.selection, request.options,
                ExportRedaction::mergedByMessage(request.redactions), pdfOutput.messagePages,
                pdfOutput.messageBates, request.info, request.exportDate,
                [&request] { return cancelRequested(request.cancellation); });
        });

    report(request, 0.88, "Creating the Excel workbook");
    const std::string workbookTarget = baseName + ".xlsx";
    auto sheets = ExhibitWorkbook::make(request.selection, request.options, request.redactions,
                                        request.sources, attachments, pdfOutput, request.info,
                                        request.exportDate, pdf);
    std::vector<std::string> titleParts;
    if (label && !label->empty())
        titleParts.push_back(*label);
    std::string title =
        request.info.terms.isEmpty()
            ? request.selection.conversation.title
            : ExportScrubber::scrub(request.info.terms, request.selection.conversation.title);
    if (!title.empty())
        titleParts.push_back(title);
    XLSXWriter writer;
    writer.timeZone = request.options.timeZone;
    writer.modified = request.exportDate;
    if (!titleParts.empty())
        writer.title =
            titleParts.size() == 2 ? titleParts[0] + ": " + titleParts[1] : titleParts[0];
    writer.creator = request.info.version.description();
    writer.cancellation = request.cancellation;
    VELLUMARK_TRY(writer.write(sheets, reached / workbookTarget));
    sheets.clear();
    VELLUMARK_TRY_ASSIGN(std::string workbook, normalizeStoredName(folder, workbookTarget));
    VELLUMARK_TRY(betweenFiles());

    std::vector<std::string> written{pdf, workbook};
    if (textCopy.valid()) {
        const std::string textFile(TextAppendix::fileName);
        VELLUMARK_TRY(writeAtomically(folder, textFile, textCopy.get(), request.cancellation));
        written.push_back(textFile);
        VELLUMARK_TRY(betweenFiles());
    }

    report(request, 0.97, "Computing checksums");
    std::vector<FileHash> hashes;
    for (const ExportedAttachment& a : attachments) {
        if (a.relativePath && a.sha256)
            hashes.push_back({*a.relativePath, *a.sha256});
    }
    for (const std::string& file : written) {
        // A file just written is mostly read back from memory, but one the system has let go of
        // is read from the disk again: a cancellation is heard between its chunks.
        auto digest = ExportHasher::fileSHA256(
            reached / file, [&] { return cancelRequested(request.cancellation); });
        if (!digest && digest.error().kind == FileHashError::Kind::stopped)
            return Unexpected(ExportError::cancelled());
        if (!digest)
            return Unexpected(
                ExportError::fileSystem(digest.error().errorNumber, (reached / file).string()));
        hashes.push_back({file, std::move(*digest)});
        VELLUMARK_TRY(betweenFiles());
    }
    sortFileHashes(hashes);
    VELLUMARK_TRY(
        writeAtomically(folder, checksumsFile, checksumText(hashes), request.cancellation));
    VELLUMARK_TRY(betweenFiles());
    VELLUMARK_TRY_ASSIGN(std::filesystem::path published,
                         staging.publish(baseName, request.cancellation));
    report(request, 1.0, "Export finished");

    BundleResult result;
    result.folderURL = published;
    result.pdfURL = published / pdf;
    result.xlsxURL = published / workbook;
    result.checksumsURL = published / checksumsFile;
    result.attachments = std::move(attachments);
    result.fileHashes = std::move(hashes);
    result.pdfOutput = std::move(pdfOutput);
    return result;
}

// The error as the user reads it: a path inside the hidden staging folder, or reached through its
// descriptor, names instead the folder the export was to become in the destination they chose.
ExportError shownToUser(ExportError error, const StagingFolder& staging,
                        const std::filesystem::path& finalFolder) {
    for (const std::filesystem::path& hidden : {staging.path(), staging.pathThroughDescriptor()}) {
        const std::string prefix = hidden.string();
        if (error.detail == prefix) {
            error.detail = finalFolder.string();
            break;
        }
        if (error.detail.starts_with(prefix + "/")) {
            error.detail = finalFolder.string() + error.detail.substr(prefix.size());
            break;
        }
    }
    return error;
}

} // namespace

Expected<void, ExportError> prepareDestination(const std::filesystem::path& destination) {
    std::error_code error;
    std::filesystem::create_directories(destination, error);
    // A file, a dangling link or a link loop where a folder should be, here or above it.
    if (error.value() == EEXIST || error.value() == ENOTDIR || error.value() == ELOOP)
        return Unexpected(ExportError::notAFolder(destination.string()));
    if (error)
        return Unexpected(ExportError::fileSystem(error.value(), destination.string()));
    return {};
}

Expected<BundleResult, ExportError> exportBundle(const BundleRequest& request,
                                                 const PDFStep& pdfStep) {
    std::optional<std::string> label;
    if (request.options.exhibitLabel)
        label = std::string(Unicode::trimScalars(*request.options.exhibitLabel, isSpaceOrTab));
    std::string baseName =
        folderName(label, request.selection.conversation.title, request.selection.messages,
                   request.options.timeZone, request.exportDate, request.info.terms);
    VELLUMARK_TRY(checkCancellation(request.cancellation));
    VELLUMARK_TRY(prepareDestination(request.destination));
    StagingFolder::sweep(request.destination);
    VELLUMARK_TRY_ASSIGN(StagingFolder staging, StagingFolder::create(request.destination));
    auto result = fill(request, pdfStep, staging, baseName, label);
    if (!result) {
        // Whatever failed, a destination that no longer leads where the export began is why.
        if (!result.error().isCancellation())
            if (auto moved = staging.checkInPlace(); !moved)
                return Unexpected(moved.error());
        return Unexpected(shownToUser(std::move(result).error(), staging,
                                      request.destination / staging.expectedName(baseName)));
    }
    return result;
}

} // namespace BundleExporter
} // namespace vellumark
