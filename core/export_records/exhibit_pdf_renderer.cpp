// The sentence the export shows when the PDF could not be drawn.
#include "core/export_records/exhibit_pdf_renderer.h"

namespace vellumark {

std::string description(const ExhibitRenderError& error) {
    if (error.kind == ExhibitRenderError::Kind::cancelled)
        return "The export was cancelled.";
    return "The PDF could not be created.";
}

} // namespace vellumark
