// The sentences the export shows when the PDF could not be drawn.
#include "core/export_records/exhibit_pdf_renderer.h"

#include <cstring>

namespace vellumark {

// Maps each kind of render failure to a fixed sentence, extended by the page, detail or errno
// where the error carries them.
std::string description(const ExhibitRenderError& error) {
    using Kind = ExhibitRenderError::Kind;
    switch (error.kind) {
    case Kind::cancelled:
        return "The export was cancelled.";
    case Kind::cannotCreatePDFContext:
        return "The PDF could not be created.";
    case Kind::batesNumbersOverflow:
        return "The Bates numbers of this exhibit would not fit: choose a smaller start number.";
    case Kind::batesStartNegative:
        return "The Bates start number is below 0: choose a start number of 0 or more.";
    case Kind::pageNotDrawn: {
        // Page 3 with detail "no font" reads "Page 3 of the exhibit could not be drawn (no font),
        // so no PDF was written."; page 0 starts with "The exhibit" instead.
        std::string what = error.page > 0 ? "Page " + std::to_string(error.page) + " of the exhibit"
                                          : "The exhibit";
        std::string reason = error.detail.empty() ? std::string() : " (" + error.detail + ")";
        return what + " could not be drawn" + reason + ", so no PDF was written.";
    }
    case Kind::pageCountUnsettled:
        return "The page count of the exhibit could not be settled, so no PDF was written.";
    case Kind::fileNotWritten:
        // 0 means no system reason is known, and strerror(0) would describe a success.
        if (error.errorNumber == 0)
            return "The PDF could not be written.";
        return "The PDF could not be written (" + std::string(std::strerror(error.errorNumber)) +
               ").";
    }
    // Reached only by a value outside the enum.
    return "The PDF could not be created.";
}

} // namespace vellumark
