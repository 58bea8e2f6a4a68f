// Sentences for rendering errors.
#include "core/render/render_error.h"

#include <cstring>

namespace vellumark {

std::string description(const RenderError& error) {
    switch (error.kind) {
    case RenderError::Kind::cancelled:
        return "The export was cancelled.";
    case RenderError::Kind::cannotCreatePDFContext:
        return "The PDF could not be created.";
    case RenderError::Kind::fileFailed:
        return "The PDF could not be written (" + std::string(std::strerror(error.errorNumber)) + ").";
    case RenderError::Kind::batesRangeOutOfRange:
        return "The Bates numbers of this exhibit would not fit: choose a smaller start number.";
    case RenderError::Kind::pageCountUnsettled:
        return "The page count of the exhibit could not be settled, so no PDF was written.";
    }
    return "The PDF could not be created.";
}

} // namespace vellumark
