// One discovered source after it was opened (the Mac's Messages database or one Finder backup),
// with its readers, contacts, call history and leases, and the library's store of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/backup/iphone_backup.h"
#include "core/base/expected.h"
#include "core/library/library_error.h"
#include "core/messages/call_history_reader.h"
#include "core/messages/messages_db_source.h"
#include "core/model/attachment.h"
#include "core/model/date_ranges.h"
#include "core/model/source_fingerprint.h"
#include "core/whatsapp/whatsapp_chat_store.h"

namespace vellumark {

struct CallHistoryRead {
    std::vector<Call> calls;
    int skippedRecords = 0;
    int invalidDurations = 0;
};

class OpenSource {
public:
    using ContactLookup = std::function<std::optional<std::string>(const std::string& handle)>;
    using ContactNames = std::function<std::vector<std::string>(const std::string& handle)>;
    using AttachmentResolver = MessagesDBSource::AttachmentResolver;

    struct Parts {
        std::string entryID;
        std::string fingerprint;
        std::shared_ptr<MessagesDBSource> source;
        std::shared_ptr<IPhoneBackup> backup;
        ContactLookup contactLookup;
        ContactNames contactNames;
        std::optional<std::filesystem::path> callHistoryURL;
        bool callHistoryIsPrivate = false;
        AttachmentResolver attachmentResolver;
        // The folders a resolved attachment file must lie in (Mac source only).
        std::vector<std::filesystem::path> attachmentRoots;
        std::vector<LibraryError> warnings;
        // The description of a backup opened without its Messages database, and why it has none.
        SourceInfo info;
        std::optional<std::string> messagesProblem;
    };

    explicit OpenSource(Parts parts);
    // A source released while still open closes itself.
    ~OpenSource();
    OpenSource(const OpenSource&) = delete;
    OpenSource& operator=(const OpenSource&) = delete;

    const std::string entryID;
    const std::string fingerprint;
    // Absent for a backup whose Messages database is missing or is not one (`messagesProblem`
    // says which); its other parts (contacts, calls, WhatsApp) are still read.
    const std::shared_ptr<MessagesDBSource> source;
    const std::shared_ptr<IPhoneBackup> backup;
    const ContactLookup contactLookup;
    const ContactNames contactNames;
    const std::optional<std::filesystem::path> callHistoryURL;
    const bool callHistoryIsPrivate;
    const AttachmentResolver attachmentResolver;
    const std::vector<std::filesystem::path> attachmentRoots;
    const std::vector<LibraryError> warnings;
    const std::optional<std::string> messagesProblem;

    // Set only while the source is opened, before anyone else sees it.
    std::shared_ptr<WhatsAppChatStore> whatsApp;
    std::optional<std::string> whatsAppDomain;
    std::optional<std::string> whatsAppProblem;
    // The Messages reader's own notes, read once in the background while opening so that the
    // window never waits for them.
    std::vector<std::string> cachedReadIssues;

    bool isBackup() const { return backup != nullptr; }
    // What was read: the Messages reader's description, or the backup's own without one.
    const SourceInfo& info() const { return source ? source->info() : info_; }

    // False for a closed or retired source: the caller must not read from it.
    bool lease();
    // The last release of a retired source closes it.
    void releaseLease();
    // Closes the readers once; later calls do nothing.
    void close();
    // Drops the source from use: it closes now when nobody holds a lease, else with the last
    // release. Decided under the same lock as the lease count.
    void retire();

    bool isClosed() const;
    // Tests follow a source's retirement and its leases through these.
    bool isRetired() const;
    std::int64_t leaseCount() const;
    // Not closed, the working copy still open and unchanged and, for a backup, its working copy
    // of the file index still a regular file. Never waits for a running query.
    bool isUsable() const;

    Expected<MessagesDBSource::ChatContents, LibraryError>
    readChat(const std::string& chatID, const std::optional<DayRange>& range,
             std::stop_token stop = {});
    Expected<CallHistoryRead, LibraryError> readCallHistory(const std::optional<DayRange>& range,
                                                            std::stop_token stop = {});
    // A readable local file for the attachment, extracted from the backup when needed; files of
    // the Mac source are checked to lie inside the Messages folder's attachment roots.
    Expected<std::optional<std::filesystem::path>, LibraryError>
    attachmentFile(const Attachment& attachment);

    // The files as read, for an export's verification page.
    Expected<std::vector<SourceFingerprint>, LibraryError> fingerprints() const;
    Expected<std::vector<SourceFingerprint>, LibraryError> whatsAppFingerprintFiles() const;

    // Rewrites an id read from the source: the entry id, then the part from the first ":".
    std::string rewrittenID(const std::string& id) const;

private:
    struct FilePair {
        std::filesystem::path asRead;
        std::optional<std::filesystem::path> stored;
    };
    Expected<std::vector<SourceFingerprint>, LibraryError>
    fingerprintsOf(const std::vector<FilePair>& pairs, const std::string& sourcePath) const;
    void closeReaders();
    // A failure of a read: a source closed under the reader is no longer available, whatever its
    // readers said about the files that went with it.
    LibraryError readFailure(LibraryError error) const;

    const SourceInfo info_;
    mutable std::mutex lock_;
    std::int64_t leases_ = 0;
    bool retired_ = false;
    bool closed_ = false;
    bool readersClosed_ = false;
    // Guards the call reader alone, so a long call query never holds up a lease.
    std::mutex callLock_;
    std::shared_ptr<CallHistoryReader> callReader_;
};

// The read-issue sentences of a source, in the order the sidebar shows them.
std::vector<std::string> sourceReadIssues(const OpenSource& source);

class OpenSourceStore {
public:
    std::shared_ptr<OpenSource> source(const std::string& entryID) const;
    // Keeps a source already stored under the id and closes the newcomer; returns the stored one.
    std::shared_ptr<OpenSource> add(std::shared_ptr<OpenSource> source);
    // Drops the source and retires it.
    void remove(const std::string& entryID);
    std::vector<std::shared_ptr<OpenSource>> openSources() const;
    std::vector<std::string> order() const;
    // Empties the store and closes every source, leased or not: only at the end of the process.
    void closeAllSources();

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::shared_ptr<OpenSource>> items_;
    std::vector<std::string> order_;
};

// Turns an opening, extraction or unlocking failure of a backup into the library's error.
LibraryError libraryErrorFromBackupFailure(const BackupFailure& failure);

} // namespace vellumark
