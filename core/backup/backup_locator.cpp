// Reading the property lists is the only file access here: each is opened without following a
// link, proven a regular file on its descriptor and capped in size before a byte is read.
#include "core/backup/backup_locator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"
#include "core/model/record_hash.h"
#include "core/storage/safe_file.h"

namespace vellumark {

namespace {

namespace fs = std::filesystem;

// Finds iPhone backup folders under a root and describes them from their Info.plist and
// Manifest.plist. A scan lists the real subfolders, asks for a summary of each and sorts the
// outcome into readable backups and damaged ones, while a refused permission ends the scan with an
// error. File errors pass through one classification into missing, denied or other, and that
// choice decides whether a file is treated as absent, reported as damage or stops the work. A
// summary can also be turned into source information or stored as JSON and read back.
constexpr const char* notARegularFileReason = "not a regular file";
// damageReason compares an error's reason with this text and the one above to choose its sentence,
// so readPropertyList has to report these constants and not a wording of its own.
constexpr const char* notAPropertyListReason = "not a property list";
// 1970-01-01 and 2102-01-02, both 00:00:00 UTC, in seconds since 2001.
constexpr double earliestBackupDate = -978'307'200.0;
constexpr double latestBackupDate = 3'187'296'000.0;

// Keeping denied access apart from other failures matters to scan, which stops at the first and
// carries on after the second.
Unexpected<BackupLocatorError> failureForErrno(const fs::path& file, int errorNumber) {
    if (BackupLocator::classifyAccessError(errorNumber) == AccessErrorKind::permissionDenied) {
        return Unexpected(BackupLocatorError::permissionDenied(file.string()));
    }
    return Unexpected(BackupLocatorError::unreadable(file.string(), std::strerror(errorNumber)));
}

std::optional<std::string> text(PropertyListValue value) {
    return value.string();
}

// The order of the candidates is their priority. Only the presence of a string counts; a candidate
// without one is passed over.
std::optional<std::string> firstText(std::initializer_list<PropertyListValue> candidates) {
    for (auto candidate : candidates) {
        if (auto value = candidate.string()) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<Date> saneDate(PropertyListValue value) {
    auto date = value.date();
    if (!date) {
        return std::nullopt;
    }
    const double seconds = date->secondsSinceReferenceDate();
    // NaN compares false with both limits, so the range test alone would let it through, and the
    // date order in scan would no longer be consistent. Both limits themselves are accepted.
    if (!std::isfinite(seconds) || seconds < earliestBackupDate || seconds > latestBackupDate) {
        return std::nullopt;
    }
    return date;
}

} // namespace

std::string description(const BackupLocatorError& error) {
    switch (error.kind) {
    case BackupLocatorError::Kind::permissionDenied:
        return "Vellumark is not allowed to read " + error.path +
               ". Make it readable for your user (for example with chmod u+r), or choose a copy "
               "of the backup folder.";
    case BackupLocatorError::Kind::unreadable:
        return "The backup folder " + error.path + " could not be read: " + error.reason;
    case BackupLocatorError::Kind::notABackup:
        return error.path + " is not an iPhone backup folder.";
    }
    return {};
}

fs::path BackupLocator::defaultRoot() {
    const char* home = std::getenv("HOME");
    // An unset and an empty HOME are treated alike and lead to a path under "/".
    const fs::path homeFolder = home && *home ? fs::path(home) : fs::path("/");
    // The empty last component gives the path a trailing separator.
    return homeFolder / "Library" / "Application Support" / "MobileSync" / "Backup" / "";
}

// Has three outcomes: a list, an empty optional when the file does not exist, and an error when it
// exists but cannot be used. Callers must check the error before the optional.
Expected<std::optional<PropertyList>, BackupLocatorError>
BackupLocator::readPropertyList(const fs::path& file) {
    struct stat linkStatus {};
    // A failed lstat is not reported here; open meets the same problem and its errno decides.
    if (::lstat(file.c_str(), &linkStatus) == 0 && !S_ISREG(linkStatus.st_mode)) {
        return Unexpected(BackupLocatorError::unreadable(file.string(), notARegularFileReason));
    }
    // O_NONBLOCK: a FIFO put in the file's place between the two looks cannot hang the read.
    FileHandle handle(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!handle.isOpen()) {
        // Saved at once, because later library calls may change errno.
        const int errorNumber = errno;
        if (classifyAccessError(errorNumber) == AccessErrorKind::notFound) {
            return std::optional<PropertyList>();
        }
        // O_NOFOLLOW makes open fail with ELOOP on a link, which covers one that took the file's
        // place after the lstat above.
        if (errorNumber == ELOOP) {
            return Unexpected(BackupLocatorError::unreadable(file.string(), notARegularFileReason));
        }
        return failureForErrno(file, errorNumber);
    }
    struct stat status {};
    if (::fstat(handle.fd(), &status) != 0) {
        return failureForErrno(file, errno);
    }
    // This look is at the opened descriptor, so it holds for the very object that is read,
    // whatever the path names by now.
    if (!S_ISREG(status.st_mode)) {
        return Unexpected(BackupLocatorError::unreadable(file.string(), notARegularFileReason));
    }
    if (status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) > maximumPropertyListSize) {
        return Unexpected(BackupLocatorError::unreadable(
            file.string(), "larger than " + std::to_string(maximumPropertyListSize >> 20) + " MB"));
    }
    // The size only sizes the buffer: a file that grows is read to the cap and no further.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size) + 1);
    // The buffer has one byte more than the reported size. A file of 100 bytes gets 101, so after
    // it is read one byte is still free, the next read returns 0 and the loop ends without growing
    // the buffer.
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The buffer may reach the cap plus one byte. Filling that last byte proves the file
            // is over the cap, while a file of exactly the cap still leaves it free.
            if (bytes.size() > maximumPropertyListSize) {
                return Unexpected(
                    BackupLocatorError::unreadable(file.string(), "file is too large"));
            }
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, maximumPropertyListSize + 1));
        }
        const ssize_t count = ::read(handle.fd(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            // A read interrupted by a signal has delivered nothing and is simply repeated.
            if (errno == EINTR) {
                continue;
            }
            return failureForErrno(file, errno);
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    // Cuts off the unused tail, which is longer than one byte if the file shrank or the buffer was
    // doubled.
    bytes.resize(filled);
    auto list = PropertyList::parse(bytes);
    // A list whose root is not a dictionary is refused too, since summary looks up its values by
    // key.
    if (!list || !list->root().isDictionary()) {
        return Unexpected(BackupLocatorError::unreadable(file.string(), notAPropertyListReason));
    }
    return std::optional<PropertyList>(std::move(*list));
}

Expected<BackupSummary, BackupLocatorError> BackupLocator::summary(const fs::path& folder) {
    auto info = readPropertyList(folder / "Info.plist");
    if (!info) {
        return Unexpected(info.error());
    }
    auto manifest = readPropertyList(folder / "Manifest.plist");
    if (!manifest) {
        return Unexpected(manifest.error());
    }
    // One of the two lists is enough for a summary. An error in either has already returned, so a
    // damaged Manifest.plist is not hidden by a good Info.plist.
    if (!*info && !*manifest) {
        return Unexpected(BackupLocatorError::notABackup(folder.string()));
    }
    // An empty value stands in for a missing list, so the lookups below need no branch of their
    // own.
    const PropertyListValue infoRoot = *info ? (*info)->root() : PropertyListValue();
    const PropertyListValue manifestRoot = *manifest ? (*manifest)->root() : PropertyListValue();
    PropertyListValue lockdown = manifestRoot["Lockdown"];
    if (!lockdown.isDictionary()) {
        lockdown = {};
    }

    BackupSummary summary;
    summary.id = Utf8::repaired(folder.filename().string());
    // A path with a trailing separator has an empty file name: for "/x/abc/" the name "abc" comes
    // from the parent path.
    if (summary.id.empty()) {
        summary.id = Utf8::repaired(folder.parent_path().filename().string());
    }
    summary.url = folder;
    // Info.plist takes precedence, and the Lockdown dictionary of the manifest fills the gaps. The
    // fields are chosen one by one, so a summary may mix both sources.
    summary.deviceName =
        firstText({infoRoot["Device Name"], infoRoot["Display Name"], lockdown["DeviceName"]});
    summary.productType = firstText({infoRoot["Product Type"], lockdown["ProductType"]});
    summary.productVersion = firstText({infoRoot["Product Version"], lockdown["ProductVersion"]});
    summary.buildVersion = firstText({infoRoot["Build Version"], lockdown["BuildVersion"]});
    summary.lastBackupDate = saneDate(infoRoot["Last Backup Date"]);
    // The manifest's date is used when the first one is missing and also when saneDate rejected
    // it.
    if (!summary.lastBackupDate) {
        summary.lastBackupDate = saneDate(manifestRoot["Date"]);
    }
    // Without a manifest, or without a boolean in it, the backup counts as not encrypted.
    summary.isEncrypted = manifestRoot["IsEncrypted"].boolean().value_or(false);
    // A number made of spaces alone is treated as absent; otherwise the text is kept as it was
    // read, untrimmed.
    if (auto phone = text(infoRoot["Phone Number"]);
        phone && !Unicode::trimSpaceSeparators(*phone).empty()) {
        summary.phoneNumber = std::move(phone);
    }
    return summary;
}

// One marker is enough. lstat tests the name alone, so a dangling link or a folder called
// Info.plist also counts, and such a backup can be listed as damaged.
bool BackupLocator::looksLikeBackup(const fs::path& folder) {
    for (const char* marker : {"Info.plist", "Manifest.plist", "Manifest.db", "Status.plist"}) {
        struct stat status {};
        if (::lstat((folder / marker).c_str(), &status) == 0) {
            return true;
        }
    }
    return false;
}

// The folders are collected first and read afterwards, so a listing that breaks off midway returns
// before a single summary is made.
Expected<BackupScan, BackupLocatorError> BackupLocator::scan() const {
    std::error_code error;
    fs::directory_iterator listing(root, error);
    std::vector<fs::path> folders;
    for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
        const fs::path& entry = listing->path();
        const std::string name = entry.filename().string();
        if (name.empty() || name.front() == '.') {
            continue;
        }
        // A link is not followed: only real folders under the root are backups.
        std::error_code statusError;
        const auto status = listing->symlink_status(statusError);
        if (statusError || !fs::is_directory(status)) {
            continue;
        }
        folders.push_back(entry);
    }
    if (error) {
        switch (classifyAccessError(error)) {
        // A root that does not exist means there are no backups yet, not a failure.
        case AccessErrorKind::notFound:
            return BackupScan{};
        case AccessErrorKind::permissionDenied:
            return Unexpected(BackupLocatorError::permissionDenied(root.string()));
        case AccessErrorKind::other:
            return Unexpected(BackupLocatorError::unreadable(root.string(), error.message()));
        }
    }

    BackupScan result;
    for (const auto& folder : folders) {
        auto summarized = summary(folder);
        if (summarized) {
            result.backups.push_back(std::move(*summarized));
            continue;
        }
        // A denied folder ends the whole scan and discards the backups found so far, so the caller
        // gets the permission error instead of a partial list.
        if (summarized.error().kind == BackupLocatorError::Kind::permissionDenied) {
            return Unexpected(summarized.error());
        }
        // A folder without markers is unrelated to backups and is left out without a word. One
        // that holds just Manifest.db fails its summary but appears as damaged.
        if (looksLikeBackup(folder)) {
            result.damaged.push_back(
                {folder.filename().string(), folder, damageReason(summarized.error())});
        }
    }
    // Newest first. A backup without a date counts as minus infinity and sorts last; equal dates,
    // including two missing ones, fall back to the id so that the order does not depend on the
    // directory listing.
    std::sort(result.backups.begin(), result.backups.end(),
              [](const BackupSummary& a, const BackupSummary& b) {
                  const double aDate =
                      a.lastBackupDate ? a.lastBackupDate->secondsSinceReferenceDate() : -INFINITY;
                  const double bDate =
                      b.lastBackupDate ? b.lastBackupDate->secondsSinceReferenceDate() : -INFINITY;
                  if (aDate != bDate) {
                      return aDate > bDate;
                  }
                  return a.id < b.id;
              });
    std::sort(result.damaged.begin(), result.damaged.end(),
              [](const DamagedBackup& a, const DamagedBackup& b) { return a.id < b.id; });
    return result;
}

// Shortens the error to a sentence about the file, such as "Info.plist is damaged", because the
// damaged entry already carries its folder. scan returns on denied access before it gets here.
std::string BackupLocator::damageReason(const BackupLocatorError& error) {
    const std::string name = fs::path(error.path).filename().string();
    switch (error.kind) {
    case BackupLocatorError::Kind::notABackup:
        return "Info.plist and Manifest.plist are missing; the backup may be incomplete";
    case BackupLocatorError::Kind::unreadable:
        if (error.reason == notARegularFileReason) {
            return name + " is not a regular file";
        }
        if (error.reason == notAPropertyListReason) {
            return name + " is damaged";
        }
        return name + " could not be read";
    case BackupLocatorError::Kind::permissionDenied:
        return description(error);
    }
    return {};
}

std::string BackupLocator::damageReason(const std::error_code& error) {
    return error.message();
}

AccessErrorKind BackupLocator::classifyAccessError(int errorNumber) {
    switch (errorNumber) {
    case EPERM:
    case EACCES:
        return AccessErrorKind::permissionDenied;
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist there
    // either.
    case ENOENT:
    case ENOTDIR:
        return AccessErrorKind::notFound;
    default:
        return AccessErrorKind::other;
    }
}

AccessErrorKind BackupLocator::classifyAccessError(const std::error_code& error) {
    // On POSIX systems the values of both categories are errno numbers and can be classified
    // directly. Codes of other categories are first translated to their generic condition, and
    // those without one end as other.
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return classifyAccessError(error.value());
    }
    const auto condition = error.default_error_condition();
    if (condition.category() == std::generic_category()) {
        return classifyAccessError(condition.value());
    }
    return AccessErrorKind::other;
}

SourceInfo BackupSummary::sourceInfo() const {
    SourceInfo info;
    info.kind = SourceKind::iPhoneBackup;
    info.label = isEncrypted ? "iPhone backup (encrypted)" : "iPhone backup";
    info.path = url.string();
    info.deviceName = deviceName;
    // A version such as "iOS 17.1" is stored as "17.1".
    if (productVersion) {
        info.systemVersion = stripOSNamePrefix(*productVersion);
    }
    info.capturedAt = lastBackupDate;
    info.ownerHandle = phoneNumber;
    return info;
}

std::string BackupSummary::encode() const {
    nlohmann::json json;
    json["id"] = id;
    json["url"] = url.string();
    // An absent field is left out instead of written as null, and decode turns the missing key
    // back into an empty optional.
    auto optional = [&json](const char* key, const std::optional<std::string>& value) {
        if (value) {
            json[key] = *value;
        }
    };
    optional("deviceName", deviceName);
    optional("productType", productType);
    optional("productVersion", productVersion);
    optional("buildVersion", buildVersion);
    if (lastBackupDate) {
        // Stored as seconds since 2001, the same scale on which decode rebuilds the Date.
        json["lastBackupDate"] = lastBackupDate->secondsSinceReferenceDate();
    }
    json["isEncrypted"] = isEncrypted;
    optional("phoneNumber", phoneNumber);
    // A folder name need not be UTF-8; such bytes are written as U+FFFD rather than refused.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<BackupSummary> BackupSummary::decode(std::string_view text) {
    // With exceptions turned off, malformed text yields a discarded value, which is no object and
    // so fails the next check.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    // A key with a value of another type is treated like a missing one: this rejects the record
    // for id and url, but merely leaves an optional field empty.
    auto string = [&json](const char* key) -> std::optional<std::string> {
        auto found = json.find(key);
        if (found == json.end() || !found->is_string()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    };
    auto id = string("id");
    auto url = string("url");
    auto encrypted = json.find("isEncrypted");
    if (!id || !url || encrypted == json.end() || !encrypted->is_boolean()) {
        return std::nullopt;
    }
    BackupSummary summary;
    summary.id = *id;
    summary.url = *url;
    summary.isEncrypted = encrypted->get<bool>();
    summary.deviceName = string("deviceName");
    summary.productType = string("productType");
    summary.productVersion = string("productVersion");
    summary.buildVersion = string("buildVersion");
    if (auto date = json.find("lastBackupDate"); date != json.end() && date->is_number()) {
        summary.lastBackupDate = Date(date->get<double>());
    }
    summary.phoneNumber = string("phoneNumber");
    return summary;
}

// Removes at most one prefix, after trimming. The match is case-sensitive and includes the space,
// so "iPadOS 17.1" gives "17.1", while "17.1" and "iOS17.1" stay as they are.
std::string stripOSNamePrefix(std::string_view text) {
    std::string_view trimmed = Unicode::trimSpaceSeparators(text);
    for (std::string_view prefix : {"iOS ", "iPadOS ", "macOS "}) {
        if (trimmed.starts_with(prefix)) {
            return std::string(trimmed.substr(prefix.size()));
        }
    }
    return std::string(trimmed);
}

} // namespace vellumark

// Equal summaries must have equal hashes, so a field may be hashed here only if equality compares
// it as well.
std::size_t
std::hash<vellumark::BackupSummary>::operator()(const vellumark::BackupSummary& s) const noexcept {
    return vellumark::RecordHash::fields(s.id, s.url, s.deviceName, s.productType, s.productVersion,
                                         s.buildVersion, s.lastBackupDate, s.isEncrypted,
                                         s.phoneNumber);
}

// The same rule binds these fields to the equality of DamagedBackup.
std::size_t
std::hash<vellumark::DamagedBackup>::operator()(const vellumark::DamagedBackup& d) const noexcept {
    return vellumark::RecordHash::fields(d.id, d.url, d.reason);
}
