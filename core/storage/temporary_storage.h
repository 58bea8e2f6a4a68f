// The private place for everything written while sources are read: one session folder per
// process, held by a lock for the process's life, with work folders inside. A later process
// removes the session folders whose process is gone.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/application_identifier.h"
#include "core/base/expected.h"

namespace vellumark {

struct TemporaryStorageError {
    enum class Kind {
        // A folder could not be made.
        cannotCreate,
        // The root folder exists but is not a private folder of this user.
        unsafeRoot,
        // A lock file could not be made or locked, was not a private file of ours, or stayed
        // held by another process past the wait's limit.
        cannotLock,
    };

    Kind kind = Kind::cannotCreate;
    std::string fileName;
    int errorNumber = 0;
    // For unsafeRoot, and cannotLock of a lock file that is not ours: what is wrong with it.
    std::string reason;

    friend bool operator==(const TemporaryStorageError&, const TemporaryStorageError&) = default;
};

std::string description(const TemporaryStorageError& error);

namespace TemporaryStorage {

// The application's identifier is the root folder's name unless changed.
inline constexpr std::string_view defaultRootName = applicationIdentifier;

// A new folder "<prefix>-<UUID>" in this process's session folder, permissions 0700.
Expected<std::filesystem::path, TemporaryStorageError> makeDirectory(std::string_view prefix);

// This process's session folder, made on first use or when it has disappeared.
Expected<std::filesystem::path, TemporaryStorageError> sessionDirectory();

// Removes what earlier processes left behind; returns the number of items removed.
int removeAbandonedSessions();

// Removes this process's session folder and releases its lock.
void endSession();

std::string rootName();
// Blank names and names that are not a single path component are ignored.
void setRootName(std::string_view name);

// $XDG_RUNTIME_DIR (when set to an absolute path) or the system's temporary folder, plus the
// root folder's name.
std::filesystem::path rootDirectory();

} // namespace TemporaryStorage
} // namespace vellumark
