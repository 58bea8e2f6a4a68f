// The sentences the export shows when the PDF could not be drawn.
#include "core/export_records/exhibit_pdf_renderer.h"

#include <cstring>

namespace vellumark {

std::string description(const ExhibitRenderError& error) {
    using Kind = ExhibitRenderError::Kind;
    switch (error.kind) {
    case Kind::cancelled:
        return "The export was cancelled.";
    case Kind::cannotCreatePDFContext:
        return "The PDF could not be created.";
    case Kind::batesNumbersOverflow:
        return "The Bates numbers of this exhibit would not fit: choose a smaller start number.";
    case Kind::pageCountUnsettled:
        return "The page count of the exhibit could not be settled, so no PDF was written.";
    case Kind::fileNotWritten:
        if (error.errorNumber == 0)
            return "The PDF could not be written.";
        return "The PDF could not be written (" + std::string(std::strerror(error.errorNumber)) + ").";
    }
    return "The PDF could not be created.";
}

} // namespace vellumark
