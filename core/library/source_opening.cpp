// The openers build every object privately and share nothing until they return. The Mac's host
// name and version are not taken from this machine: it is not the Mac the database was read on.
#include "core/library/source_opening.h"

#include <chrono>

#include <unicode/locid.h>
#include <unistd.h>

#include "core/backup/backup_contacts.h"
#include "core/library/library_error_mapping.h"
#include "core/messages/mac_contacts.h"
#include "core/model/handle_identity.h"
#include "core/storage/sqlite_reader.h"

namespace vellumark::SourceOpening {
namespace {

Date now() {
    using namespace std::chrono;
    // system_clock counts from the Unix epoch, which is the origin fromUnixSeconds takes, and the
    // cast to a double keeps the fraction of a second.
    double unix = duration<double>(system_clock::now().time_since_epoch()).count();
    return Date::fromUnixSeconds(unix);
}

// Both functions, or neither when no contact has a name.
template <class Names>
void setContactFunctions(OpenSource::Parts& parts, std::shared_ptr<const Names> names, bool empty) {
    // Both functions stay unset here, so the openers go on to pass an empty contactLookup to
    // MessagesDBSource::open instead of one that finds nothing.
    if (empty)
        return;
    // The closures hold the names by shared pointer, because they outlive the opener inside the
    // finished OpenSource.
    parts.contactNames = [names](const std::string& handle) {
        return (*names)(handle);
    };
    // A handle gets a name here only when exactly one candidate exists. If two contacts share a
    // number, this answers nullopt rather than picking one, while contactNames still returns both.
    parts.contactLookup = [names](const std::string& handle) -> std::optional<std::string> {
        std::vector<std::string> found = (*names)(handle);
        if (found.size() != 1)
            return std::nullopt;
        return found.front();
    };
}

// Gives the Mac's contacts and a backup's contacts one callable type for setContactFunctions. The
// stored function owns the contacts it searches through its captured shared pointer.
struct NameFinder {
    std::function<std::vector<std::string>(const std::string&)> find;
    std::vector<std::string> operator()(const std::string& handle) const { return find(handle); }
};

// What a backup's summary says about where and when it was made.
SourceInfo backupInfo(const BackupSummary& summary, const std::filesystem::path& folder,
                      SourceKind kind, std::string label) {
    SourceInfo info;
    info.kind = kind;
    info.label = std::move(label);
    info.path = folder.string();
    info.deviceName = summary.deviceName;
    // Without a product version in the summary, systemVersion stays unset rather than becoming an
    // empty text.
    if (summary.productVersion)
        info.systemVersion = stripOSNamePrefix(*summary.productVersion);
    info.capturedAt = summary.lastBackupDate;
    info.ownerHandle = summary.phoneNumber;
    return info;
}

// Why a backup has no Messages database to read, when that is all that went wrong: the file is
// not listed, or listed without data. Other failures stop the opening.
std::optional<std::string> messagesDatabaseAbsence(const BackupFailure& failure) {
    // A null error means the failure is of another sort than IPhoneBackupError. It then gives
    // nullopt, like the kinds not named below, and nullopt makes openBackupSource fail.
    const IPhoneBackupError* error = backupError(failure);
    if (error == nullptr)
        return std::nullopt;
    if (error->kind == IPhoneBackupError::Kind::fileNotFound)
        return "the backup has no Messages database (sms.db)";
    if (error->kind == IPhoneBackupError::Kind::missingFileData)
        return "the backup has no data for its Messages database (sms.db)";
    return std::nullopt;
}

// Needs both read permission and a regular file, so a folder of the right name does not pass. A
// path that does not exist already fails at access().
bool isReadableFile(const std::filesystem::path& path) {
    return ::access(path.c_str(), R_OK) == 0 &&
           SafeFile::classify(path) == SafeFile::PathKind::regularFile;
}

} // namespace

Expected<std::shared_ptr<OpenSource>, LibraryError>
openMacSource(const DiscoveredSource& discovered, const std::filesystem::path& home,
              const LibraryLocations& locations, std::stop_token stop) {
    // The entry's kind is checked before its url is used as the path of a Messages database.
    if (discovered.entry.kind.kindCase != SourceEntry::Kind::Case::macMessages)
        return Unexpected(LibraryError::of(LibraryError::Kind::sourceNotFound));
    const std::filesystem::path databaseURL = discovered.entry.kind.url;

    OpenSource::Parts parts;
    parts.entryID = discovered.entry.id;
    parts.fingerprint = discovered.fingerprint;

    // Contacts come before the database, because MessagesDBSource::open takes the finished
    // contactLookup as an argument.
    std::filesystem::path contactsFolder = locations.resolvedAddressBookFolder();
    // No owner's number is known at this point, so the calling code rests on the locale alone.
    // openBackupSource passes the backup's own number as well.
    auto callingCode = HandleIdentity::defaultCallingCode(std::nullopt, icu::Locale::getDefault());
    auto loadedContacts = MacContacts::load(contactsFolder, callingCode, stop);
    // Contacts that cannot be loaded end the opening of the Mac source, whereas openBackupSource
    // only adds a warning for the same trouble.
    if (!loadedContacts)
        return Unexpected(libraryErrorFromError(loadedContacts.error(), false));
    auto contacts = std::make_shared<const MacContacts>(std::move(*loadedContacts));
    auto finder =
        std::make_shared<const NameFinder>(NameFinder{[contacts](const std::string& handle) {
            return contacts->candidateNames(handle);
        }});
    setContactFunctions(parts, finder, contacts->names.empty());

    SourceInfo info;
    info.kind = SourceKind::macMessages;
    info.label = discovered.entry.title;
    info.path = databaseURL.string();
    info.capturedAt = now();

    parts.attachmentResolver =
        MessagesDBSource::makeAttachmentResolver(home, locations.messagesFolder);
    parts.attachmentRoots = MessagesDBSource::attachmentRoots(home, locations.messagesFolder);
    // The locator keeps its own copy of the resolver, since parts is moved into the OpenSource
    // further down while the locator lives on in the Messages source.
    MessagesDBSource::AttachmentLocator locator =
        [resolver = parts.attachmentResolver](const std::string& storedPath) {
            return MessagesDBSource::fileLocation(resolver, storedPath);
        };
    auto source = MessagesDBSource::open(databaseURL, std::move(info), parts.contactLookup,
                                         parts.attachmentResolver, std::nullopt, std::move(locator),
                                         false, stop);
    if (!source)
        return Unexpected(libraryErrorFromError(source.error(), false));
    parts.source = std::move(*source);

    // With a chosen Messages folder, the home folder's call history need not belong to that
    // database, so it is not used. /dev/null is no directory, so nothing can exist beneath it:
    // isReadableFile says no and callHistoryURL stays unset.
    std::filesystem::path callHistory =
        locations.messagesFolder
            ? std::filesystem::path("/dev/null/CallHistory.storedata")
            : home / "Library/Application Support/CallHistoryDB/CallHistory.storedata";
    if (isReadableFile(callHistory))
        parts.callHistoryURL = callHistory;

    auto opened = std::make_shared<OpenSource>(std::move(parts));
    // Read in the background now, so the window never waits for the whole-table count.
    auto issues = opened->source->readIssues(stop);
    if (!issues)
        return Unexpected(libraryErrorFromError(issues.error(), false));
    opened->cachedReadIssues = std::move(*issues);
    return opened;
}

// Only a failure to open, unlock or read the messages ends the opening. Contacts that cannot be
// read become a warning, an absent or foreign sms.db becomes messagesProblem, and trouble with
// WhatsApp is left in whatsAppProblem, so one damaged part does not hide the others.
Expected<std::shared_ptr<OpenSource>, LibraryError>
openBackupSource(const DiscoveredSource& discovered, const BackupSummary& summary,
                 const SecureBytes* password, std::stop_token stop) {
    auto initialized = IPhoneBackup::init(summary.url);
    if (!initialized)
        return Unexpected(libraryErrorFromBackupFailure(initialized.error()));
    std::shared_ptr<IPhoneBackup> backup = std::move(*initialized);
    // Closes the backup before the error is handed back, so a caller may try the same folder
    // again, for instance with another password.
    auto fail = [&](LibraryError error) -> Expected<std::shared_ptr<OpenSource>, LibraryError> {
        backup->close();
        return Unexpected(std::move(error));
    };

    // A null password and an empty one both count as none and give passwordRequired without an
    // attempt to unlock. Extraction comes after this step, as it needs the keys.
    if (backup->isEncrypted()) {
        if (password == nullptr || password->empty())
            return fail(LibraryError::of(LibraryError::Kind::passwordRequired));
        if (auto unlocked = backup->unlock(*password); !unlocked)
            return fail(libraryErrorFromBackupFailure(unlocked.error()));
    }
    // From here on the details come from the opened backup, read after unlocking. The summary
    // passed in has served only for its url.
    const BackupSummary& own = backup->summary();
    OpenSource::Parts parts;
    parts.entryID = discovered.entry.id;
    parts.fingerprint = discovered.fingerprint;

    // A backup without a Messages database still holds contacts, calls and WhatsApp: those are
    // opened, and the missing messages are noted.
    std::optional<std::filesystem::path> smsDB;
    if (auto extracted = backup->extractFile("HomeDomain", "Library/SMS/sms.db")) {
        // The three outcomes are kept apart: a file to open, an absence noted in messagesProblem,
        // and a real failure that stops the opening.
        smsDB = *extracted;
    } else if (auto absent = messagesDatabaseAbsence(extracted.error())) {
        parts.messagesProblem = std::move(absent);
    } else {
        return fail(libraryErrorFromBackupFailure(extracted.error()));
    }

    // The owner's number is offered first, since the backup may come from another country than
    // this machine's locale suggests.
    auto callingCode = HandleIdentity::defaultCallingCode(
        own.phoneNumber ? std::optional<std::string_view>(*own.phoneNumber) : std::nullopt,
        icu::Locale::getDefault());
    auto addressBook =
        backup->extractFile("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb");
    if (addressBook) {
        auto reader = SQLiteReader::initInPlace(*addressBook, stop);
        // When the reader could not be opened, its error is carried over into contacts, so a
        // single branch below reports both kinds of failure.
        Expected<BackupContacts, SQLiteReaderError> contacts =
            reader ? BackupContacts::read(**reader, callingCode)
                   : Expected<BackupContacts, SQLiteReaderError>(Unexpected(reader.error()));
        // The database is closed as soon as the read has ended, whether or not it succeeded, and
        // before the result is looked at.
        if (reader)
            (*reader)->close();
        if (contacts) {
            auto shared = std::make_shared<const BackupContacts>(std::move(*contacts));
            auto finder =
                std::make_shared<const NameFinder>(NameFinder{[shared](const std::string& handle) {
                    return contactCandidateNames(handle, shared->namesByHandle, shared->index);
                }});
            setContactFunctions(parts, finder, shared->isEmpty());
        } else {
            parts.warnings.push_back(
                LibraryError::backupUnreadable("contacts: " + description(contacts.error())));
        }
    } else {
        const IPhoneBackupError* error = backupError(addressBook.error());
        // A backup that does not list an address book, or has no data for it, simply has no names:
        // no warning is given and the contact functions stay unset.
        bool absent = error != nullptr && (error->kind == IPhoneBackupError::Kind::fileNotFound ||
                                           error->kind == IPhoneBackupError::Kind::missingFileData);
        if (!absent)
            parts.warnings.push_back(
                LibraryError::backupUnreadable("contacts: " + description(addressBook.error())));
    }

    SourceInfo info = backupInfo(own, backup->url(), SourceKind::iPhoneBackup,
                                 own.isEncrypted ? "iPhone backup (encrypted)" : "iPhone backup");
    // Copied, not moved, because info is moved into the Messages source below. The copy in parts
    // also describes a backup that ends up without a Messages source.
    parts.info = info;

    if (smsDB) {
        // The weak pointer keeps the locator from prolonging the backup's life. Once the backup is
        // gone, the locator reports attachments as missing.
        std::weak_ptr<IPhoneBackup> weakBackup = backup;
        MessagesDBSource::AttachmentLocator locator = [weakBackup](const std::string& storedPath) {
            auto held = weakBackup.lock();
            if (held && held->attachmentIsAvailable(storedPath))
                return MessagesDBSource::AttachmentLocation::available();
            return MessagesDBSource::AttachmentLocation::missing();
        };
        // The resolver is left empty, as a backup's attachments are looked up by the locator in
        // the backup itself and not at a path on this machine.
        auto source = MessagesDBSource::open(*smsDB, std::move(info), parts.contactLookup, {},
                                             own.phoneNumber, std::move(locator), true, stop);
        // A file that is not a Messages database leaves source empty and is noted, so calls and
        // WhatsApp still open. Any other error fails the whole opening.
        if (source)
            parts.source = std::move(*source);
        else if (source.error().kind == MessagesOpenError::Kind::notAMessagesDatabase)
            parts.messagesProblem =
                "sms.db is not a Messages database (" + source.error().schema.detail + ")";
        else
            return fail(libraryErrorFromError(source.error(), true));
    }

    // If the call history cannot be extracted, the source opens without one and callHistoryURL
    // stays unset.
    if (auto calls =
            backup->extractFile("HomeDomain", "Library/CallHistoryDB/CallHistory.storedata"))
        parts.callHistoryURL = *calls;
    parts.callHistoryIsPrivate = true;
    parts.backup = backup;

    auto opened = std::make_shared<OpenSource>(std::move(parts));
    // source is null when sms.db was absent or no Messages database, and then there are no read
    // issues to cache.
    if (opened->source) {
        auto issues = opened->source->readIssues(stop);
        if (!issues)
            return Unexpected(libraryErrorFromError(issues.error(), true));
        opened->cachedReadIssues = std::move(*issues);
    }
    // Comes after the OpenSource is built, because it works on source.backup and writes its
    // results into the source itself.
    openWhatsAppInBackup(*opened);
    return opened;
}

// Tries the domains in order and stops at the first whose database opens. If the first has no data
// and the second opens, the first one's problem is cleared again; if both fail, the second one's
// problem is what remains.
void openWhatsAppInBackup(OpenSource& source) {
    if (!source.backup)
        return;
    const std::shared_ptr<IPhoneBackup>& backup = source.backup;
    for (std::string_view domain : whatsAppDomains) {
        auto listed = backup->entry(domain, "ChatStorage.sqlite");
        // A domain that does not list the database, or whose lookup fails, is passed over and
        // leaves whatsAppProblem as it was.
        if (!listed || !*listed)
            continue;
        auto extracted = backup->extractFileIfPresent(domain, "ChatStorage.sqlite");
        if (!extracted) {
            source.whatsAppProblem = description(extracted.error());
            continue;
        }
        // The file was listed above, so getting no path here without an error means that the
        // backup holds no data for it.
        if (!*extracted) {
            source.whatsAppProblem = std::string(whatsAppNoDataProblem);
            continue;
        }
        // SQLite keeps recent commits in the -wal file until a checkpoint, so both companions are
        // extracted before the store opens the database. A backup may lack them, hence the ignored
        // result.
        for (std::string_view suffix : {"-wal", "-shm"})
            ignoreResult(
                backup->extractFileIfPresent(domain, "ChatStorage.sqlite" + std::string(suffix)));

        SourceInfo info = backupInfo(backup->summary(), backup->url(), SourceKind::whatsAppBackup,
                                     "WhatsApp in iPhone backup");

        std::weak_ptr<IPhoneBackup> weakBackup = backup;
        std::string domainText(domain);
        // Media counts as available only if the backup is still alive, lists the path as a regular
        // file and holds data for it. A listing alone is not enough.
        WhatsAppChatStore::MediaAvailability media = [weakBackup,
                                                      domainText](std::string_view path) {
            auto held = weakBackup.lock();
            if (!held)
                return false;
            auto found = held->entry(domainText, path);
            if (!found || !*found || !(*found)->isRegularFile())
                return false;
            return held->hasStoredData(**found);
        };
        auto store = WhatsAppChatStore::init(**extracted, std::move(info), std::move(media));
        if (!store) {
            source.whatsAppProblem = description(store.error());
            continue;
        }
        source.whatsApp = std::move(*store);
        source.whatsAppDomain = domainText;
        // Drops the problem an earlier domain may have left, since a store is now open.
        source.whatsAppProblem.reset();
        return;
    }
}

// Uses the same labels as openBackupSource, so a source reads alike whether it is open or not. For
// the Mac, capturedAt stays unset because nothing has been captured.
SourceInfo describeDiscovered(const DiscoveredSource& discovered) {
    if (discovered.backup)
        return backupInfo(*discovered.backup, discovered.backup->url, SourceKind::iPhoneBackup,
                          discovered.backup->isEncrypted ? "iPhone backup (encrypted)"
                                                         : "iPhone backup");
    SourceInfo info;
    info.kind = SourceKind::macMessages;
    info.label = discovered.entry.title;
    info.path = discovered.entry.kind.url.string();
    return info;
}

Expected<std::shared_ptr<OpenSource>, LibraryError>
openDiscoveredSource(const DiscoveredSource& discovered, const SecureBytes* password,
                     const LibraryLocations& locations, std::stop_token stop) {
    // The backup summary alone decides between the two openers. A password given for a Mac source
    // is not used.
    if (discovered.backup)
        return openBackupSource(discovered, *discovered.backup, password, stop);
    return openMacSource(discovered, locations.homeDirectory, locations, stop);
}

} // namespace vellumark::SourceOpening
