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

namespace vellumark::storage_detail {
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
    if (errno != EISDIR && errno != EPERM)
        return false;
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

std::string makeUUIDString() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t count = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count > 0) {
            filled += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // No kernel randomness: names must still differ, they need not be secret.
        std::random_device device;
        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t>(device());
        break;
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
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
    bool removed = removeEntryAt(parentFd, name.c_str(), 0);
    ::close(parentFd);
    return removed;
}

std::string lowercased(std::string_view text) {
    std::string result(text);
    bool ascii = true;
    for (char& c : result) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            ascii = false;
            break;
        }
        if (byte >= 'A' && byte <= 'Z')
            c = static_cast<char>(byte + ('a' - 'A'));
    }
    if (ascii)
        return result;
    result.clear();
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(result);
    return result;
}

} // namespace vellumark::storage_detail
