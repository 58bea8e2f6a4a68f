// One Messages database as shared model records: its conversations, the contents of a chat in a
// date range and the notes shown beside the source. All SQL lives in MessagesDatabase; this
// class maps records to conversations, messages and group events, keeps its caches, and
// serialises every use of its database under one mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/date.h"
#include "core/base/expected.h"
#include "core/messages/message_source.h"
#include "core/messages/messages_database.h"
#include "core/model/conversation.h"
#include "core/model/conversation_event.h"
#include "core/model/message.h"
#include "core/model/reaction_event.h"
#include "core/model/service.h"
#include "core/model/source_info.h"
#include "core/storage/safe_file.h"

namespace vellumark {

class MessagesDBSource final : public MessageSource {
public:
    // Where the file of a stored attachment path is.
    struct AttachmentLocation {
        enum class Kind {
            // On disk at `url`, and may be read.
            file,
            // The source holds it and produces a file on demand.
            available,
            // Not found, or refused.
            missing,
        };

        Kind kind = Kind::missing;
        std::filesystem::path url;

        static AttachmentLocation file(std::filesystem::path url) {
            return {Kind::file, std::move(url)};
        }
        static AttachmentLocation available() { return {Kind::available, {}}; }
        static AttachmentLocation missing() { return {Kind::missing, {}}; }

        friend bool operator==(const AttachmentLocation&, const AttachmentLocation&) = default;
    };

    // The reading note of a message whose text came from a damaged attributed body.
    static constexpr std::string_view damagedBodyNote =
        "The stored body of this message is damaged: it declares more text than it holds. The "
        "text shown is the part that is there; the rest is missing.";

    // Each of these may be called from any thread.
    using ContactLookup = std::function<std::optional<std::string>(const std::string& handle)>;
    using AttachmentResolver =
        std::function<std::optional<std::filesystem::path>(const std::string& storedPath)>;
    using AttachmentLocator = std::function<AttachmentLocation(const std::string& storedPath)>;

    struct ChatContents {
        // Ascending by date, equal dates by row id.
        std::vector<Message> messages;
        // Ordinary rows without a usable date; not in `messages`.
        std::int64_t undated = 0;
        std::vector<ConversationEvent> events;
        // Group events dated before the lower bound.
        std::vector<ConversationEvent> earlierEvents;
        // Messages whose row had a blob too large to read.
        std::int64_t oversized = 0;

        friend bool operator==(const ChatContents&, const ChatContents&) = default;
    };

    // Opens the database (a snapshot copy, or in place for a private working copy) and checks
    // its schema. Without a locator, attachments are looked up through the resolver, else
    // through the Mac's Messages folder under the current user's home folder.
    static Expected<std::shared_ptr<MessagesDBSource>, MessagesOpenError>
    open(const std::filesystem::path& databaseURL, SourceInfo info,
         ContactLookup contactLookup = {}, AttachmentResolver attachmentResolver = {},
         std::optional<std::string> ownerHandle = std::nullopt,
         AttachmentLocator attachmentLocator = {}, bool openInPlace = false,
         std::stop_token stop = {});

    const SourceInfo& info() const override { return info_; }
    // The owner's handle chosen at opening: the one given, the source's, or the database's.
    const std::optional<std::string>& ownerHandle() const { return ownerHandle_; }

    const std::optional<std::string>& walIssue() const;
    const std::optional<std::string>& snapshotIssue() const;
    // The working copy that is actually open.
    const std::filesystem::path& copyURL() const;
    // The reader of the working copy; its own short lock answers whether it is open.
    const std::shared_ptr<SQLiteReader>& reader() const { return database_->reader(); }
    bool isUnchanged() const;
    // Closes the database and removes its working copy; harmless when repeated.
    void close();

    // Notes about the database, lower-case and without a final full stop. A failing query only
    // leaves its note out; the call fails only when cancelled, and then remembers nothing.
    Expected<std::vector<std::string>, SQLiteReaderError> readIssues(std::stop_token stop = {});

    Expected<std::vector<Conversation>, SQLiteReaderError>
    conversations(std::stop_token stop = {}) override;
    // An unknown chat GUID gives empty contents. Cancelling `stop` gives the `cancelled` case.
    Expected<ChatContents, SQLiteReaderError> chatContents(const std::string& chatGUID,
                                                           std::optional<Date> lowerBound,
                                                           std::optional<Date> upperBound,
                                                           std::stop_token stop = {});
    Expected<std::vector<Message>, SQLiteReaderError> messages(const std::string& chatGUID,
                                                               std::optional<Date> lowerBound,
                                                               std::optional<Date> upperBound,
                                                               std::stop_token stop = {}) override;
    Expected<std::pair<std::vector<Message>, std::int64_t>, SQLiteReaderError>
    messagesWithUndatedCount(const std::string& chatGUID, std::optional<Date> lowerBound,
                             std::optional<Date> upperBound, std::stop_token stop = {});
    // A Messages database keeps no call records; the call history is read on its own.
    Expected<std::vector<Call>, SQLiteReaderError> calls(std::optional<Date> lowerBound,
                                                         std::optional<Date> upperBound,
                                                         std::stop_token stop = {}) override;

    // The title of a chat: its name, else its members' names, else its identifier or GUID.
    std::string conversationTitle(const MessagesDatabase::ChatRecord& record) const;
    static Service serviceForName(const std::optional<std::string>& name);

    // Reactions grouped by the GUID of the message they point at, in row order.
    using ReactionMap = std::unordered_map<std::string, std::vector<ReactionEvent>>;
    ReactionMap collectReactions(const std::vector<MessagesDatabase::MessageRecord>& rows) const;
    // Called for rows with a date and a non-zero item type.
    std::optional<ConversationEvent>
    groupEventForRecord(const MessagesDatabase::MessageRecord& row, Date date,
                        const MessagesDatabase::ChatRecord& chat) const;

    // Attachment files of the Mac's own database: only regular files with one link, inside the
    // Messages folder's "Attachments" or "StickerCache" folder.
    static AttachmentResolver
    makeAttachmentResolver(const std::filesystem::path& homeDirectory,
                           const std::optional<std::filesystem::path>& messagesFolder);
    static std::optional<std::filesystem::path>
    resolveAttachmentPath(const std::string& storedPath, const std::filesystem::path& homeDirectory,
                          const std::optional<std::filesystem::path>& messagesFolder);
    static AttachmentLocation fileLocation(const AttachmentResolver& resolver,
                                           const std::string& storedPath);
    // The folders attachment files of the Mac's database must lie in: the Messages folder's
    // "Attachments", then its "StickerCache".
    static std::vector<std::filesystem::path>
    attachmentRoots(const std::filesystem::path& homeDirectory,
                    const std::optional<std::filesystem::path>& messagesFolder);
    // Opens a resolved attachment file and checks the open descriptor itself, so that nothing
    // swapped in after the path was resolved is read: a regular file with one link whose real
    // path lies inside one of the roots. Every refusal is `notARegularFile`.
    static Expected<FileHandle, SafeFileError>
    openAttachmentFile(const std::filesystem::path& url,
                       const std::vector<std::filesystem::path>& roots);
    // Copies a resolved attachment file, checked as openAttachmentFile does, into a new private
    // (0600) file; a failed copy leaves no partial destination behind.
    static Expected<void, SafeFileError>
    copyAttachmentFile(const std::filesystem::path& url,
                       const std::vector<std::filesystem::path>& roots,
                       const std::filesystem::path& destination, std::size_t bufferSize);

    // Builds reactions one row at a time; one name lookup per handle.
    class ReactionCollector {
    public:
        explicit ReactionCollector(const MessagesDBSource& source) : source_(source) {}
        void add(const MessagesDatabase::MessageRecord& row);
        ReactionMap take() { return std::move(reactions_); }

    private:
        const MessagesDBSource& source_;
        ReactionMap reactions_;
        std::unordered_map<std::string, std::optional<std::string>> names_;
    };

    MessagesDBSource(SourceInfo info, ContactLookup contactLookup,
                     AttachmentLocator attachmentLocator,
                     std::shared_ptr<MessagesDatabase> database);

private:
    struct ChatCache {
        std::vector<MessagesDatabase::ChatRecord> list;
        std::unordered_map<std::string, std::size_t> byGUID;
    };

    Expected<const ChatCache*, SQLiteReaderError> chatRecords(const std::stop_token& stop);
    std::optional<std::string> displayName(const std::string& handle) const;
    Participant participant(const std::string& handle) const;
    Participant owner(const std::optional<std::string>& rowHandle,
                      const MessagesDatabase::ChatRecord& chat) const;
    Conversation conversationFor(const MessagesDatabase::ChatRecord& record,
                                 const MessagesDatabase::Summaries& summaries) const;
    Message::Init messageFor(MessagesDatabase::MessageRecord&& row, Date date,
                             const MessagesDatabase::ChatRecord& chat,
                             const std::optional<std::string>& soleMember) const;
    Attachment attachmentFor(MessagesDatabase::AttachmentRecord&& record) const;
    std::string recordID(std::int64_t rowID) const;

    SourceInfo info_;
    std::optional<std::string> ownerHandle_;
    ContactLookup contactLookup_;
    AttachmentLocator attachmentLocator_;
    std::shared_ptr<MessagesDatabase> database_;
    mutable std::mutex lock_;
    std::optional<ChatCache> chatCache_;
    std::optional<std::vector<Conversation>> conversationCache_;
    std::optional<std::vector<std::string>> cachedReadIssues_;
};

} // namespace vellumark
