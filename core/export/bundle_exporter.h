// Writes one export folder: copies the attachments, has the PDF drawn by the caller's step, writes
// the workbook and the optional text copy, and records the SHA-256 of every file in
// SHA256SUMS.txt. An export leaves a complete folder or none: everything is written into a hidden
// staging folder beside the final one, which takes the final name only once SHA256SUMS.txt is
// written and is removed on any failure or cancellation; the staging folders of exports that died
// are removed by the next export into the same destination.
#pragma once

#include <filesystem>
#include <functional>

#include "core/base/expected.h"
#include "core/export/bundle_request.h"

namespace vellumark::BundleExporter {

using PDFStep = std::function<Expected<PDFRenderOutput, ExportError>(const PDFRenderContext&)>;

Expected<BundleResult, ExportError> exportBundle(const BundleRequest& request,
                                                 const PDFStep& pdfStep);

// Creates the destination with its missing parents; `notAFolder` when something other than a
// folder stands in its place.
Expected<void, ExportError> prepareDestination(const std::filesystem::path& destination);

} // namespace vellumark::BundleExporter
