// Files the application keeps for the user (settings, redaction files): owner-only folders and
// files, written under a temporary name and put in place whole, never through a symbolic link,
// and read only up to a size the caller names.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/expected.h"

namespace vellumark {

struct PrivateFileError {
    enum class Kind {
        cannotCreateFolder,
        cannotWrite,
        cannotRead,
        cannotMove,
        // Larger than the caller's bound; `limit` says how large it may be.
        tooLarge,
    };
    Kind kind = Kind::cannotWrite;
    std::filesystem::path path;
    // The system's own words, for the log and the error sentence.
    std::string reason;
    std::size_t limit = 0;
    friend bool operator==(const PrivateFileError&, const PrivateFileError&) = default;
};

std::string description(const PrivateFileError& error);

namespace PrivateFiles {

// Creates the folder (and its missing parents) and makes the folder itself owner-only (0700).
Expected<void, PrivateFileError> makeFolder(const std::filesystem::path& folder);

// Writes the bytes to a temporary file beside the path, owner-only (0600), and renames it into
// place; the earlier file stays whole when anything fails. A symbolic link at the path is
// replaced by the file, never written through. More than `limit` bytes are refused (tooLarge),
// so nothing is written that `read` with the same bound would refuse.
Expected<void, PrivateFileError> writeAtomically(const std::filesystem::path& path,
                                                 std::string_view bytes, std::size_t limit);

// The whole file, when it is a regular file of at most `limit` bytes. A missing file is
// cannotRead with reason "missing"; a symbolic link is cannotRead too, never followed.
Expected<std::string, PrivateFileError> read(const std::filesystem::path& path, std::size_t limit);

// Moves an unreadable file aside, next to where it was, under "<name>.unreadable" (or
// "<name>.unreadable-2", -3, ... when that name is taken), and returns the new path.
Expected<std::filesystem::path, PrivateFileError> moveAside(const std::filesystem::path& path);

} // namespace PrivateFiles
} // namespace vellumark
