// The small records and text functions every output of an export shares: file digests, the
// labels and system texts of sources, the owner's handles, the document information handed to
// every output builder and what the PDF step gives back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.h"
#include "core/base/file_sha256.h"
#include "core/export_records/export_redaction.h"
#include "core/export_records/export_scope.h"
#include "core/export_records/vellumark_version.h"
#include "core/model/message.h"
#include "core/model/source_fingerprint.h"
#include "core/model/source_info.h"

namespace vellumark {

namespace ExportHasher {
// 64 lower-case hex digits of the file's bytes, read in chunks of 1 MiB; `stop` is asked before
// each.
Expected<std::string, FileHashError> fileSHA256(const std::filesystem::path& file,
                                                const HashStop& stop = {});
} // namespace ExportHasher

// The name of a source in exports; `encrypted` marks an encrypted backup.
std::string exportLabel(const SourceInfo& source, bool encrypted);
// "iOS 17.4", "macOS 14.2", or the version as given for a WhatsApp export file.
std::optional<std::string> systemLabel(const SourceInfo& source);

// Trimmed; absent when empty or "me" in any case.
std::optional<std::string> cleanedOwnerHandle(const std::optional<std::string>& handle);
std::optional<std::string> ownerHandle(const std::vector<SourceInfo>& sources,
                                       const std::vector<Message>& messages);
std::vector<std::string> ownerHandles(const std::vector<SourceInfo>& sources,
                                      const std::vector<Message>& messages);
// A telephone number as its digits behind an optional "+"; anything else trimmed.
std::string displayHandle(std::string_view handle);

// A message the owner sent.
bool isFromOwner(const Message& message);

struct ExportDocumentInfo {
    ExportScope scope;
    RedactionTerms terms;
    VellumarkVersion version;
    std::vector<SourceInfo> sources;
    std::vector<SourceFingerprint> fingerprints;
    // Message id (or "#end") to the number of messages left out just before it.
    std::map<std::string, std::int64_t> omittedBefore;
};

struct PDFRenderOutput {
    std::map<std::string, std::int64_t> messagePages;
    std::map<std::string, std::string> messageBates;
    std::int64_t pageCount = 0;
    // The attachments whose picture the PDF could not show from their file; their copies are in
    // the folder all the same, so they count as exported.
    std::set<std::string> missingAttachmentIDs;
};

} // namespace vellumark
