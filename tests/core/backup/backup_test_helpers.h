// Small helpers shared by the backup reader's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "core/base/secure_bytes.h"

namespace vellumark::Fixtures {

// Reads hex digits in pairs, high digit first, in either case. Other characters are skipped even
// inside a pair, so "a b" gives 0xAB, and a last digit without a partner is dropped.
inline std::vector<std::uint8_t> fromHex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : hex) {
        int value = -1;
        if (c >= '0' && c <= '9') {
            value = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            value = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            value = c - 'A' + 10;
        } else {
            continue;
        }
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    return out;
}

// Binary mode keeps the bytes as they are, and a file that cannot be opened reads as empty text.
inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the parent folders first, so tests can name deep paths directly, and replaces earlier
// content.
inline void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The mask keeps the nine permission bits and drops the file type. The zeroed status makes a
// failed stat come out as 0.
inline unsigned permissionsOf(const std::filesystem::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 0777;
}

// Copies the bytes into an ordinary vector for comparison; the copy is not wiped along with the
// original.
inline std::vector<std::uint8_t> copyOf(const SecureBytes& bytes) {
    return std::vector<std::uint8_t>(bytes.data(), bytes.data() + bytes.size());
}

} // namespace vellumark::Fixtures
