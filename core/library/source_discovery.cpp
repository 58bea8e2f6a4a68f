// Discovery reads file attributes, a backup's small property lists and opens chat.db once to test
// access; fingerprints come from modification times and sizes, never from digests.
#include "core/library/source_discovery.h"

#include <set>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/timezone.h>

#include "core/base/sha256.h"
#include "core/library/library_error_mapping.h"
#include "core/model/export_date_formatter.h"
#include "core/storage/safe_file.h"

namespace vellumark::SourceDiscovery {
namespace {

// Only bare digits get the suffix. The search also finds exponents and the letter n of "nan" and
// "inf", so 1700000000 becomes "1700000000.0" while 1700000000.5 and 1e+16 stay as they are.
std::string numberText(double seconds) {
    std::string text = fmt::format("{}", seconds);
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

// Fills only what the readable and the irregular case share. The caller adds the fingerprint and,
// where needed, the unreadable reason, and `backup` stays empty, which marks the entry as the
// Mac's.
DiscoveredSource macEntry(const LibraryLocations& locations, const std::filesystem::path& url) {
    DiscoveredSource found;
    found.entry.id = std::string(macEntryID);
    found.entry.kind = SourceEntry::Kind::macMessages(url);
    found.entry.title =
        locations.messagesLabel ? *locations.messagesLabel : std::string(macDefaultTitle);
    found.entry.subtitle = macOSVersionText();
    return found;
}

// Puts the configured paths in front of the file stamps, each ended by "|", so choosing another
// folder changes the fingerprint even when the files there carry equal times and sizes. With
// neither folder set the prefix is empty.
std::string macFingerprintPrefix(const LibraryLocations& locations,
                                 const std::filesystem::path& url) {
    std::string prefix;
    if (locations.messagesFolder)
        prefix += url.string() + "|";
    if (locations.addressBookFolder)
        prefix += locations.addressBookFolder->string() + "|";
    return prefix;
}

// `path` is the standardized form of `summary.url` and serves only for the id; the entry keeps the
// URL as the scan gave it.
DiscoveredSource readableBackup(const BackupSummary& summary, const std::string& path) {
    DiscoveredSource found;
    found.entry.id = backupEntryID(path);
    found.entry.kind = SourceEntry::Kind::iPhoneBackup(summary.url, summary.isEncrypted);
    found.entry.title = summary.deviceName ? *summary.deviceName : std::string(backupDefaultTitle);
    found.entry.subtitle = backupSubtitle(summary);
    found.entry.isLocked = summary.isEncrypted;
    found.backup = summary;
    // A backup without a date counts as 0 seconds, so its fingerprint starts with "0.0|".
    double seconds = summary.lastBackupDate ? summary.lastBackupDate->unixSeconds() : 0.0;
    // Date, encryption and the stamp of Manifest.db together, for example
    // "1700000000.0|true|1700000050.5:4096"; a change in any of the three gives a new fingerprint.
    found.fingerprint = numberText(seconds) + "|" + (summary.isEncrypted ? "true" : "false") + "|" +
                        changeFingerprint({summary.url / "Manifest.db"});
    return found;
}

// Whether a damaged backup is encrypted is not recorded, so it is entered as unencrypted and
// unlocked. `backup` stays empty and `unreadable` carries the error.
DiscoveredSource damagedBackup(const DamagedBackup& damaged, const std::string& path) {
    DiscoveredSource found;
    found.entry.id = backupEntryID(path);
    found.entry.kind = SourceEntry::Kind::iPhoneBackup(damaged.url, false);
    found.entry.title = std::string(backupDefaultTitle);
    found.entry.subtitle = LibraryText::backupUnreadable();
    found.entry.unreadableReason = damaged.reason;
    // The leading word keeps this apart from a readable backup's fingerprint, which starts with a
    // number. A missing file still adds its "0.0:-1", so a file that appears, disappears or is
    // rewritten changes the text.
    found.fingerprint =
        "unreadable|" +
        changeFingerprint({damaged.url / "Info.plist", damaged.url / "Manifest.plist",
                           damaged.url / "Manifest.db", damaged.url / "Status.plist"});
    found.unreadable = LibraryError::backupUnreadable(damaged.id + ": " + damaged.reason);
    return found;
}

// Looks at the path itself without following a link, so a dangling link counts as existing. Any
// failure of the call, a refused folder included, counts as absent.
bool entryExists(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

} // namespace

// The Mac entry, if there is one, comes first, then the backups in folder order. A failure in one
// place is recorded and the search goes on with the next.
DiscoveryResult discoverSources(const LibraryLocations& locations) {
    DiscoveryResult result;
    const std::filesystem::path databaseURL = locations.messagesDatabaseURL();
    switch (probeMessagesDatabase(databaseURL)) {
    case MessagesProbe::readable: {
        DiscoveredSource mac = macEntry(locations, databaseURL);
        // SQLite in write-ahead mode puts new content into the "-wal" file first, so chat.db alone
        // could look unchanged after new messages arrive.
        mac.fingerprint =
            macFingerprintPrefix(locations, databaseURL) +
            changeFingerprint({databaseURL, std::filesystem::path(databaseURL.string() + "-wal")});
        result.sources.push_back(std::move(mac));
        break;
    }
    // No Messages database is an ordinary state: neither an entry nor a problem is reported.
    case MessagesProbe::missing:
        break;
    case MessagesProbe::denied:
        result.accessDenied = true;
        break;
    case MessagesProbe::notARegularFile: {
        DiscoveredSource mac = macEntry(locations, databaseURL);
        mac.entry.unreadableReason = "chat.db is not a regular file";
        // A fixed word without a file stamp, so the fingerprint stays the same for as long as the
        // path is not a regular file.
        mac.fingerprint = "unreadable";
        mac.unreadable = LibraryError::messagesUnreadable("chat.db is not a regular file");
        result.sources.push_back(std::move(mac));
        break;
    }
    }

    std::vector<std::filesystem::path> folders{locations.backupRoot};
    folders.insert(folders.end(), locations.extraBackupFolders.begin(),
                   locations.extraBackupFolders.end());
    // Shared by all folders and by readable and damaged backups alike. A backup reached twice, say
    // through the backup root and again as an added folder, is listed once, and the first find
    // wins.
    std::set<std::string> listed;
    for (const auto& folder : folders) {
        auto scan = backupsInFolder(folder);
        if (!scan) {
            // A refusal only raises the flag, while any other failure is kept as a problem of its
            // own. Either way the remaining folders are still scanned.
            if (scan.error().kind == BackupLocatorError::Kind::permissionDenied)
                result.accessDenied = true;
            else
                result.problems.push_back(libraryErrorFromError(scan.error(), true));
            continue;
        }
        for (const BackupSummary& summary : scan->backups) {
            std::string path = LibraryLocations::standardized(summary.url).string();
            if (listed.insert(path).second)
                result.sources.push_back(readableBackup(summary, path));
        }
        for (const DamagedBackup& damaged : scan->damaged) {
            std::string path = LibraryLocations::standardized(damaged.url).string();
            if (listed.insert(path).second)
                result.sources.push_back(damagedBackup(damaged, path));
        }
    }
    return result;
}

// Classifies the path before opening it, so a directory or special file is never opened here. The
// result of the opening is checked again because the path can change between the two steps.
MessagesProbe probeMessagesDatabase(const std::filesystem::path& url) {
    switch (SafeFile::classify(url)) {
    case SafeFile::PathKind::missing:
        return MessagesProbe::missing;
    case SafeFile::PathKind::permissionDenied:
        return MessagesProbe::denied;
    case SafeFile::PathKind::directory:
    case SafeFile::PathKind::other:
        return MessagesProbe::notARegularFile;
    case SafeFile::PathKind::regularFile:
        break;
    }
    auto opened = SafeFile::openForReading(url);
    if (opened)
        return MessagesProbe::readable;
    const SafeFileError& error = opened.error();
    if (error.kind == SafeFileError::Kind::notARegularFile)
        return MessagesProbe::notARegularFile;
    // The file is there but the system keeps it from us: on the Mac, Full Disk Access is off.
    if (error.isAccessDenied())
        return MessagesProbe::denied;
    // Any other failure is left to the opening of the source, which can say what went wrong.
    switch (BackupLocator::classifyAccessError(error.errorNumber)) {
    case AccessErrorKind::permissionDenied:
        return MessagesProbe::denied;
    case AccessErrorKind::notFound:
        return MessagesProbe::missing;
    case AccessErrorKind::other:
        break;
    }
    return MessagesProbe::readable;
}

// Accepts a folder that holds backups as well as one that is itself a backup, recognised by either
// property list. For a single backup, a refusal is returned as an error so that the caller can
// raise `accessDenied`; any other failure becomes one damaged backup in a successful scan.
Expected<BackupScan, BackupLocatorError> backupsInFolder(const std::filesystem::path& folder) {
    if (entryExists(folder / "Manifest.plist") || entryExists(folder / "Info.plist")) {
        auto summary = BackupLocator::summary(folder);
        if (summary)
            return BackupScan{{std::move(*summary)}, {}};
        if (summary.error().kind == BackupLocatorError::Kind::permissionDenied)
            return Unexpected(summary.error());
        std::string id = LibraryLocations::standardized(folder).filename().string();
        return BackupScan{
            {}, {DamagedBackup{id, folder, BackupLocator::damageReason(summary.error())}}};
    }
    return BackupLocator{folder}.scan();
}

// The id depends on the spelling of the path, so callers pass the standardized form to get the
// same id on each discovery. Six bytes give 12 hex digits, 19 characters with the prefix.
std::string backupEntryID(const std::string& path) {
    Sha256Digest digest = sha256(path);
    std::vector<std::string> pairs = digestHexPairs(digest);
    std::string id = "backup-";
    for (std::size_t i = 0; i < 6 && i < pairs.size(); ++i)
        id += pairs[i];
    return id;
}

// Joins the known parts with a middle dot, for example "iOS 17.2 · backed up 5 Jan 2024 ·
// encrypted". With no part known, the default title stands in, so the subtitle is not left blank.
std::string backupSubtitle(const BackupSummary& summary) {
    std::vector<std::string> parts;
    if (summary.productVersion)
        parts.push_back("iOS " + *summary.productVersion);
    if (summary.lastBackupDate) {
        // The day is that of the system's default time zone, so a backup made near midnight can
        // show another date elsewhere. ICU hands over ownership of the zone, hence the unique_ptr.
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
        parts.push_back(
            "backed up " +
            makeExportDateFormatter("d MMM yyyy", *zone).stringFromDate(*summary.lastBackupDate));
    }
    if (summary.isEncrypted)
        parts.emplace_back("encrypted");
    if (parts.empty())
        return std::string(backupDefaultTitle);
    std::string subtitle;
    for (const std::string& part : parts) {
        if (!subtitle.empty())
            subtitle += " \u00B7 ";
        subtitle += part;
    }
    return subtitle;
}

std::string macOSVersionText() {
    return {};
}

// One stamp for each path in the given order, as in "1700000000.0:4096,0.0:-1". A missing file
// keeps its place, so the order of `urls` must stay fixed for fingerprints to be comparable.
std::string changeFingerprint(const std::vector<std::filesystem::path>& urls) {
    std::string text;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (i > 0)
            text += ",";
        text += fileChangeStamp(urls[i]);
    }
    return text;
}

// For a link these are the attributes of the link, not of its target. The size -1 cannot occur for
// a real file, so a missing file differs from an empty one dated 1970, which gives "0.0:0".
std::string fileChangeStamp(const std::filesystem::path& url) {
    struct stat status {};
    if (url.empty() || ::lstat(url.c_str(), &status) != 0)
        return "0.0:-1";
    double seconds = static_cast<double>(status.st_mtim.tv_sec) +
                     static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
    return numberText(seconds) + ":" + std::to_string(static_cast<long long>(status.st_size));
}

} // namespace vellumark::SourceDiscovery
