// The file work of an export folder: its name, safe and unique file names, the hashed attachment
// copies, the NFC names on disk and the checksum file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/expected.h"
#include "core/export/bundle_request.h"
#include "core/export/folder_ref.h"

namespace vellumark::BundleExporter {

inline constexpr std::string_view attachmentsFolder = "Attachments";
inline constexpr std::string_view checksumsFile = "SHA256SUMS.txt";

bool isReservedName(std::string_view name);

std::string folderName(const std::optional<std::string>& label, std::string_view title,
                       const std::vector<Message>& messages, std::string_view zoneIdentifier,
                       Date exportDate, const RedactionTerms& terms);

std::string sanitizedFileName(std::string_view name, std::string_view fallback,
                              std::int64_t utf8Limit, std::int64_t utf16Limit);
std::string truncatedFileName(std::string_view name, std::int64_t utf8Limit,
                              std::int64_t utf16Limit, bool keepExtension);
std::string trimDotsAndSpaces(std::string_view text);
std::string uniqueFileName(std::string_view candidate, std::set<std::string>& namesInUse,
                           std::map<std::string, std::int64_t>& nextNumbers);

struct CopiedFile {
    std::string sha256;
    std::int64_t byteCount = 0;
};

// Copies a regular file into a new file `name` of `folder` (created exclusively, 0644), hashing
// on the way and asking the cancellation between the pieces it is written in; a failed close
// fails the copy.
// Nullopt when the source cannot be opened, is not a regular file, or lies outside `roots` (when
// given) once opened. With `pace`, the copy starts writing out at the pace held there (0: none
// yet), which the copy before it into the same folder learnt of the disk, and leaves its own.
Expected<std::optional<CopiedFile>, ExportError>
copyFile(const std::filesystem::path& source, const FolderRef& folder, std::string_view name,
         const ExportCancellationRef& cancellation,
         const std::optional<std::vector<std::filesystem::path>>& roots = std::nullopt,
         std::uint64_t* pace = nullptr);

// Asked before each file the export makes; its error ends the export there.
using BetweenFiles = std::function<Expected<void, ExportError>()>;

// Copies the attachments into "Attachments" of `folder`, asking `betweenFiles` before each copy.
// Names are cut so that paths under a folder named `folderName` stay short enough; by default the
// name `folder` has now. The copies are left for the folder's publication to put on storage.
Expected<std::vector<ExportedAttachment>, ExportError>
copyAttachments(const BundleRequest& request, const FolderRef& folder,
                std::optional<std::string_view> folderName = std::nullopt,
                const BetweenFiles& betweenFiles = nullptr);

// Renames the written file `name` of `folder` so its name on disk is the NFC form, never
// replacing another file, and returns the name it now has.
Expected<std::string, ExportError> normalizeStoredName(const FolderRef& folder,
                                                       const std::string& name);

void sortFileHashes(std::vector<FileHash>& hashes);
std::string checksumText(const std::vector<FileHash>& hashes);

// Writes bytes to `name` of `folder` under a temporary name, sends them to storage (asking the
// cancellation between pieces) and renames them into place.
Expected<void, ExportError> writeAtomically(const FolderRef& folder, std::string_view name,
                                            std::string_view bytes,
                                            const ExportCancellationRef& cancellation = nullptr);

} // namespace vellumark::BundleExporter
