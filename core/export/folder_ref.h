// A folder that an export writes into, reached through a descriptor held open for the whole
// export: every file and folder inside it is made, renamed and removed relative to that descriptor,
// so a folder renamed, removed or put back under the same path meanwhile is never written into by
// its path.
#pragma once

#include <filesystem>
#include <string_view>

namespace vellumark {

struct FolderRef {
    int fd = -1;
    // Where the folder is meant to be, for messages only: nothing is looked up through it.
    std::filesystem::path path;

    std::filesystem::path shown(std::string_view name) const { return path / name; }
};

} // namespace vellumark
