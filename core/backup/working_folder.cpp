// The working folder's names are random so that two backups, or two extractions, never meet.
#include "core/backup/detail/working_folder.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace vellumark::BackupDetail {

namespace fs = std::filesystem;

// Creates the missing directories of a path one component at a time, open to their owner only, and
// removes single files or empty folders without reporting errors. A component that exists is
// accepted when stat, which follows links, finds a directory; its permissions stay unchanged.
std::error_code makePrivateDirectories(const fs::path& folder) {
    std::error_code error;
    fs::path current;
    for (const auto& component : folder) {
        current /= component;
        if (::mkdir(current.c_str(), 0700) == 0) {
            continue;
        }
        if (errno != EEXIST) {
            return {errno, std::generic_category()};
        }
        struct stat status {};
        if (::stat(current.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return std::make_error_code(std::errc::not_a_directory);
        }
    }
    return error;
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

} // namespace vellumark::BackupDetail
