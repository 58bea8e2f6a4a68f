// Mends cross-reference entries that mark an object in use at byte offset 0, which strict PDF
// readers reject, by rewriting them in place as free entries.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/expected.h"
#include "core/render/render_error.h"

namespace vellumark::PdfXref {

// The number of entries rewritten; the file's length never changes, and a file whose structure
// is not the expected one is left as it is.
Expected<std::int64_t, RenderError> fix(const std::string& path);

} // namespace vellumark::PdfXref
