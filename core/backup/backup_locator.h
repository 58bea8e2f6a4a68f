// Finding the backup folders under a root, summarizing each from its two property lists, and
// telling a damaged backup from a folder that is no backup at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/date.h"
#include "core/base/expected.h"
#include "core/base/property_list.h"
#include "core/model/source_info.h"

namespace vellumark {

struct BackupLocatorError {
    enum class Kind { permissionDenied, unreadable, notABackup };

    Kind kind = Kind::unreadable;
    // The file or folder as a plain path.
    std::string path;
    // Why an unreadable path could not be read; empty for the other cases.
    std::string reason;

    static BackupLocatorError permissionDenied(std::string path) {
        return {Kind::permissionDenied, std::move(path), {}};
    }
    static BackupLocatorError unreadable(std::string path, std::string reason) {
        return {Kind::unreadable, std::move(path), std::move(reason)};
    }
    static BackupLocatorError notABackup(std::string path) {
        return {Kind::notABackup, std::move(path), {}};
    }

    friend bool operator==(const BackupLocatorError&, const BackupLocatorError&) = default;
};

std::string description(const BackupLocatorError& error);

enum class AccessErrorKind { notFound, permissionDenied, other };

struct BackupSummary {
    // The folder's last path component, repaired to UTF-8.
    std::string id;
    // The folder as given.
    std::filesystem::path url;
    std::optional<std::string> deviceName;
    // The device's model identifier, such as "iPhone15,2".
    std::optional<std::string> productType;
    // The system version as the device wrote it.
    std::optional<std::string> productVersion;
    std::optional<std::string> buildVersion;
    std::optional<Date> lastBackupDate;
    bool isEncrypted = false;
    // The owner's phone number as the device wrote it.
    std::optional<std::string> phoneNumber;

    SourceInfo sourceInfo() const;

    // The stored form: "id", "url" and "isEncrypted" always, the others when present; dates as
    // seconds since 2001, the folder as a path. Bytes that are not UTF-8 are written as U+FFFD.
    std::string encode() const;
    static std::optional<BackupSummary> decode(std::string_view json);

    friend bool operator==(const BackupSummary&, const BackupSummary&) = default;
};

struct DamagedBackup {
    std::string id;
    std::filesystem::path url;
    // Short, for a list: what damageReason gives.
    std::string reason;

    friend bool operator==(const DamagedBackup&, const DamagedBackup&) = default;
};

struct BackupScan {
    // Newest first; ties by id.
    std::vector<BackupSummary> backups;
    // By id.
    std::vector<DamagedBackup> damaged;

    friend bool operator==(const BackupScan&, const BackupScan&) = default;
};

struct BackupLocator {
    // Property lists larger than this are refused before they are read.
    static constexpr std::uint64_t maximumPropertyListSize = 64ull * 1024 * 1024;

    std::filesystem::path root;

    // The home folder's "Library/Application Support/MobileSync/Backup".
    static std::filesystem::path defaultRoot();

    Expected<BackupScan, BackupLocatorError> scan() const;

    static Expected<BackupSummary, BackupLocatorError> summary(const std::filesystem::path& folder);

    // Reads a regular file (never through a link) and parses it; nothing when the file does not
    // exist; a top level that is no dictionary counts as no property list.
    static Expected<std::optional<PropertyList>, BackupLocatorError>
    readPropertyList(const std::filesystem::path& file);

    static bool looksLikeBackup(const std::filesystem::path& folder);

    static std::string damageReason(const BackupLocatorError& error);
    static std::string damageReason(const std::error_code& error);

    static AccessErrorKind classifyAccessError(const std::error_code& error);
    static AccessErrorKind classifyAccessError(int errorNumber);
};

// The system version without a leading "iOS ", "iPadOS " or "macOS ", trimmed.
std::string stripOSNamePrefix(std::string_view text);

} // namespace vellumark

template <> struct std::hash<vellumark::BackupSummary> {
    std::size_t operator()(const vellumark::BackupSummary& summary) const noexcept;
};
template <> struct std::hash<vellumark::DamagedBackup> {
    std::size_t operator()(const vellumark::DamagedBackup& damaged) const noexcept;
};
