// Why an exhibit could not be rendered.
#pragma once

#include <string>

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

std::string description(const RenderError& error);

} // namespace vellumark
