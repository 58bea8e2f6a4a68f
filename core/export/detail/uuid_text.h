// Fresh random names for the export's temporary files.
#pragma once

#include <string>

namespace vellumark::export_detail {

// A random (version 4) UUID in its 36-character upper-case text form.
std::string uuidText();

} // namespace vellumark::export_detail
