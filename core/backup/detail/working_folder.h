// The private working folder of an opened backup: its folders, the unique names inside it, and
// the error passing that opening and extraction share.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "core/backup/iphone_backup.h"
#include "core/base/expected.h"

namespace vellumark::BackupDetail {

// Makes every missing folder of the path with permissions 0700.
std::error_code makePrivateDirectories(const std::filesystem::path& folder);

void removeQuietly(const std::filesystem::path& path);

template <class T> Expected<T, BackupFailure> passOn(IPhoneBackupError error) {
    return Unexpected(BackupFailure(std::move(error)));
}

} // namespace vellumark::BackupDetail
