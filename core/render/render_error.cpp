// Rendering errors as the export sees them; the sentences live with the export's error type.
#include "core/render/render_error.h"

namespace vellumark {

// Maps each rendering error to the export's own kind and puts the export's destination in place of
// the error's path; the system error number is kept only for file and context failures, the page
// and detail only for a page not drawn.
ExhibitRenderError exhibitRenderError(const RenderError& error, const std::filesystem::path& pdf) {
    using Kind = ExhibitRenderError::Kind;
    switch (error.kind) {
    case RenderError::Kind::cancelled:
        return {Kind::cancelled, pdf, 0};
    case RenderError::Kind::cannotCreatePDFContext:
        return {Kind::cannotCreatePDFContext, pdf, error.errorNumber};
    case RenderError::Kind::fileFailed:
        return {Kind::fileNotWritten, pdf, error.errorNumber};
    case RenderError::Kind::batesRangeOutOfRange:
        return {Kind::batesNumbersOverflow, pdf, 0};
    case RenderError::Kind::batesStartNegative:
        return {Kind::batesStartNegative, pdf, 0};
    case RenderError::Kind::pageCountUnsettled:
        return {Kind::pageCountUnsettled, pdf, 0};
    case RenderError::Kind::pageNotDrawn:
        return {Kind::pageNotDrawn, pdf, 0, error.page, error.detail};
    }
    // Reached only by a value outside the named kinds.
    return {Kind::cannotCreatePDFContext, pdf, error.errorNumber};
}

// With no destination at hand, the error's own path stands in for it.
std::string description(const RenderError& error) {
    return description(exhibitRenderError(error, error.path));
}

} // namespace vellumark
