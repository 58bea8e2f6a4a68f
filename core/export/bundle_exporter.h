// Writes one export folder: creates it, copies the attachments, has the PDF drawn by the caller's
// step, writes the workbook and the optional text copy, and records the SHA-256 of every file in
// SHA256SUMS.txt. An export leaves a complete folder or none: any failure or cancellation after
// the folder exists removes it with everything in it.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/base/expected.h"
#include "core/export/bundle_request.h"

namespace vellumark::BundleExporter {

using PDFStep = std::function<Expected<PDFRenderOutput, ExportError>(const PDFRenderContext&)>;

Expected<BundleResult, ExportError> exportBundle(const BundleRequest& request, const PDFStep& pdfStep);

// Creates the destination with its missing parents; `notAFolder` when something other than a
// folder stands in its place.
Expected<void, ExportError> prepareDestination(const std::filesystem::path& destination);

// A new, empty folder named `baseName` (NFC), or "baseName (n)" when that exists.
Expected<std::filesystem::path, ExportError> createFolder(const std::filesystem::path& destination,
                                                          std::string_view baseName);

} // namespace vellumark::BundleExporter
