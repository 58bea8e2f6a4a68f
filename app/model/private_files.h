// Files the application keeps for the user (settings, redaction files): owner-only folders and
// files, written under a temporary name and put in place whole.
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
    };
    Kind kind = Kind::cannotWrite;
    std::filesystem::path path;
    // The system's own words, for the log and the error sentence.
    std::string reason;
    friend bool operator==(const PrivateFileError&, const PrivateFileError&) = default;
};

std::string description(const PrivateFileError& error);

namespace private_files {

// Creates the folder (and its missing parents) and makes the folder itself owner-only (0700).
Expected<void, PrivateFileError> makeFolder(const std::filesystem::path& folder);

// Writes the bytes to a temporary file beside the path, owner-only (0600), and renames it into
// place; the earlier file stays whole when anything fails.
Expected<void, PrivateFileError> writeAtomically(const std::filesystem::path& path,
                                                 std::string_view bytes);

// The whole file; a missing file is cannotRead with reason "missing".
Expected<std::string, PrivateFileError> read(const std::filesystem::path& path);

// Moves an unreadable file aside, next to where it was, under "<name>.unreadable" (or
// "<name>.unreadable-2", -3, ... when that name is taken), and returns the new path.
Expected<std::filesystem::path, PrivateFileError> moveAside(const std::filesystem::path& path);

} // namespace private_files
} // namespace vellumark
