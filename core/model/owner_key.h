// The key under which the owner of a source is filed wherever handles are keyed by person.
#pragma once

#include <string_view>

namespace vellumark {

// U+0000 followed by "me": no canonical handle can equal it, so the owner never collides with a
// participant whose handle happens to be written "me".
inline constexpr std::string_view ownerKey{"\0me", 3};

} // namespace vellumark
