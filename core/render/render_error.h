// Why an exhibit could not be rendered.
#pragma once

#include <string>

#include "core/export_records/exhibit_pdf_renderer.h"

namespace vellumark {

struct RenderError {
    enum class Kind {
        cancelled,
        cannotCreatePDFContext,
        fileFailed,
        batesRangeOutOfRange,
        pageCountUnsettled,
    };
    Kind kind = Kind::cannotCreatePDFContext;
    // The destination file, or the file an operation failed on.
    std::string path;
    int errorNumber = 0;

    friend bool operator==(const RenderError&, const RenderError&) = default;
};

// The export's view of a rendering error: every case keeps its own sentence, a cancellation stays
// a cancellation, and `pdf` is the destination the export asked for.
ExhibitRenderError exhibitRenderError(const RenderError& error, const std::filesystem::path& pdf);

std::string description(const RenderError& error);

} // namespace vellumark
