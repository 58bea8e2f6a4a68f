// The working folder's names are random so that two backups, or two extractions, never meet.
#include "core/backup/detail/working_folder.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <openssl/rand.h>
#include <sys/stat.h>

namespace vellumark::backup_detail {

namespace fs = std::filesystem;

std::string newUUID() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Uniqueness is all that is needed; the time and address make a clash unlikely.
        const auto now =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        std::memcpy(bytes.data(), &now, sizeof now);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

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

} // namespace vellumark::backup_detail
