// Why an exhibit could not be rendered.
#pragma once

#include <cstdint>
#include <string>

#include "core/export_records/exhibit_pdf_renderer.h"

namespace vellumark {

struct RenderError {
    enum class Kind {
        cancelled,
        cannotCreatePDFContext,
        fileFailed,
        batesRangeOutOfRange,
        batesStartNegative,
        pageCountUnsettled,
        // Drawing a page (`page`, from 1; 0 for the document as a whole) failed for `detail`.
        pageNotDrawn,
    };
    Kind kind = Kind::cannotCreatePDFContext;
    // The destination file, or the file an operation failed on.
    std::string path;
    int errorNumber = 0;
    std::int64_t page = 0;
    std::string detail;

    friend bool operator==(const RenderError&, const RenderError&) = default;
};

// The export's view of a rendering error: every case keeps its own sentence, a cancellation stays
// a cancellation, and `pdf` is the destination the export asked for.
ExhibitRenderError exhibitRenderError(const RenderError& error, const std::filesystem::path& pdf);

std::string description(const RenderError& error);

} // namespace vellumark
