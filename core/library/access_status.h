// Whether the library could look at the user's messages at all.
#pragma once

namespace vellumark {

enum class AccessStatus {
    granted,
    needsFullDiskAccess,
    nothingFound,
};

} // namespace vellumark
