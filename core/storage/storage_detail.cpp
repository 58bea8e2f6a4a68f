// Helpers shared by the files of core/storage.
#include "core/storage/detail/storage_detail.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

namespace vellumark::StorageDetail {
namespace {

// Deeper trees than this are not ours: nothing we write nests so far, and each level holds a
// descriptor open.
constexpr int maximumRemovalDepth = 256;

std::filesystem::path withoutTrailingSeparators(const std::filesystem::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool removeEntryAt(int parentFd, const char* name, int depth) {
    if (unlinkat(parentFd, name, 0) == 0 || errno == ENOENT)
        return true;
    // A folder refuses unlink with EISDIR (EPERM elsewhere), but a folder inside one we may not
    // change is refused with EACCES or EROFS first: what lies inside it may still be ours to
    // remove, so whether to descend is told by opening it as a folder, never by the error.
    if (depth >= maximumRemovalDepth)
        return false;
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool removedAll = true;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (!removeEntryAt(dirfd(dir), entry->d_name, depth + 1))
            removedAll = false;
    }
    closedir(dir);
    if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        removedAll = false;
    return removedAll;
}

} // namespace

std::string lastPathComponent(const std::filesystem::path& path) {
    std::filesystem::path trimmed = withoutTrailingSeparators(path);
    if (trimmed == "/")
        return "/";
    return trimmed.filename().string();
}

std::string errorText(int errorNumber) {
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    return text != nullptr ? std::string(text)
                           : std::string("error ") + std::to_string(errorNumber);
}

bool removeTreeAt(int parentFd, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return false;
    return removeEntryAt(parentFd, name.c_str(), 0);
}

bool removeTree(const std::filesystem::path& path) {
    std::filesystem::path trimmed = withoutTrailingSeparators(path);
    std::string name = trimmed.filename().string();
    if (name.empty() || name == "." || name == "..")
        return false;
    std::filesystem::path parent = trimmed.parent_path();
    if (parent.empty())
        parent = ".";
    int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return errno == ENOENT;
    bool removed = removeTreeAt(parentFd, name);
    ::close(parentFd);
    return removed;
}

} // namespace vellumark::StorageDetail
