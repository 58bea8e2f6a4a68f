// Small helpers shared by the files of core/storage and not meant for other folders.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/expected.h"
#include "core/storage/safe_file.h"

namespace vellumark::StorageDetail {

// The last component of a path as messages name files: "b" for "/a/b" and for "/a/b/".
std::string lastPathComponent(const std::filesystem::path& path);

// The system's text for an error number.
std::string errorText(int errorNumber);

// Removes a file or a whole folder tree without ever following a symbolic link, even one swapped
// in while the removal runs. Returns false when something could not be removed; a missing path
// counts as removed.
bool removeTree(const std::filesystem::path& path);
// The same for `name` inside the folder open as `parentFd`.
bool removeTreeAt(int parentFd, const std::string& name);

// Copies a regular file, opened without following a link, into a destination opened once
// with O_NOFOLLOW and permissions 0600: created exclusively, or first unlinked when
// `replaceExisting`. The kernel copies when it can; otherwise a buffer of at least 4096 bytes
// carries the bytes. A failed copy removes its partial destination.
Expected<void, SafeFileError> copyRegularFile(const std::filesystem::path& source,
                                              const std::filesystem::path& destination,
                                              std::size_t bufferSize, bool replaceExisting);

// How long the temporary storage waits for its root-wide lock before giving up; another process
// holds it only while it makes its session folder or looks at one entry. The product keeps the
// default; tests shorten it to see a held lock refused without waiting.
std::chrono::milliseconds lockWaitLimit();
void setLockWaitLimit(std::chrono::milliseconds limit);

} // namespace vellumark::StorageDetail
