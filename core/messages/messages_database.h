// The SQL layer over one Messages database (the Mac's chat.db or a backup's sms.db). The schema
// is not ours and differs between system versions, so only three tables are required; every
// other table and column is probed, and a missing column is selected as NULL under its own name
// so that one query text and one row decoder serve every schema. Blobs above a fixed limit are
// never fetched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/date.h"
#include "core/base/expected.h"
#include "core/messages/messages_database_error.h"
#include "core/model/message_version.h"
#include "core/model/record_hash.h"
#include "core/storage/sqlite_reader.h"

namespace vellumark {

class MessagesDatabase final {
public:
    static constexpr std::int64_t maxBlobBytes = 67108864;
    static constexpr std::int64_t groupChatStyle = 43;
    static constexpr std::int64_t firstReactionType = 2000;
    static constexpr std::int64_t lastReactionType = 3999;
    static constexpr std::int64_t largestPartIndex = 10000;

    static const std::vector<std::string>& requiredTables();
    // The tables that a database may replace by views, which the hardened connection refuses.
    static const std::vector<std::string>& tablesCheckedForViews();

    struct ChatRecord {
        // chat.ROWID.
        std::int64_t rowID = 0;
        // "chat-" and the row id when the stored GUID is missing, empty or not text.
        std::string guid;
        // The number, address or group identifier the chat is filed under.
        std::optional<std::string> chatIdentifier;
        // The name a group was given.
        std::optional<std::string> displayName;
        std::optional<std::string> serviceName;
        // 43 marks a group chat.
        std::optional<std::int64_t> style;
        // Current members as stored, in join-table order.
        std::vector<std::string> handles;
        // Shared by the chats of one group; absent when empty.
        std::optional<std::string> groupID;
        // The handle the owner used in this chat.
        std::optional<std::string> ownerHandle;
        // Group chats only: people who took part but are no longer members.
        std::vector<std::string> formerMembers;

        bool isGroup() const;

        friend bool operator==(const ChatRecord&, const ChatRecord&) = default;
    };

    struct AttachmentRecord {
        // attachment.ROWID.
        std::int64_t rowID = 0;
        std::optional<std::string> guid;
        // The path as the database stores it (absolute, or starting with "~").
        std::optional<std::string> storedPath;
        std::optional<std::string> mimeType;
        std::optional<std::int64_t> totalBytes;
        // The file name the attachment was sent with.
        std::optional<std::string> transferName;

        friend bool operator==(const AttachmentRecord&, const AttachmentRecord&) = default;
    };

    struct MessageRecord {
        // message.ROWID.
        std::int64_t rowID = 0;
        std::optional<std::string> guid;
        // The stored text, else the text of the attributed body; empty when there is none.
        std::string text;
        std::optional<Date> date;
        std::optional<Date> dateRead;
        std::optional<Date> dateDelivered;
        std::optional<Date> dateEdited;
        // Set when the message was unsent.
        std::optional<Date> dateRetracted;
        bool isFromOwner = false;
        std::optional<std::string> service;
        // The party the message was exchanged with.
        std::optional<std::string> handle;
        // The message this one replies to.
        std::optional<std::string> threadOriginatorGUID;
        // The row has a non-empty attributed body, or one too large to fetch.
        bool hasAttributedBody = false;
        // The target of a reaction, with its "p:N/" or "bp:" prefix as stored.
        std::optional<std::string> associatedMessageGUID;
        // 2000 to 3999 for reactions; 0 when absent.
        std::int64_t associatedMessageType = 0;
        std::optional<std::string> associatedMessageEmoji;
        // 0 for an ordinary message; anything else is a group event.
        std::int64_t itemType = 0;
        std::vector<AttachmentRecord> attachments;
        // Which group change an event row records; 0 when absent.
        std::int64_t groupActionType = 0;
        // The new name of a renamed group.
        std::optional<std::string> groupTitle;
        // The member a group change is about.
        std::optional<std::string> otherHandle;
        // The handle the owner used for this message.
        std::optional<std::string> ownerHandle;
        // Earlier texts of an edited message, from its edit history.
        std::vector<MessageVersion> previousVersions;
        // `text` is empty and the attributed body could not be read or was too large to fetch.
        bool bodyUndecodable = false;
        // `text` is what a damaged attributed body still held: its string declared more bytes
        // than the body has, so the text may be incomplete.
        bool bodyRecovered = false;
        // The attributed body or the edit history was above maxBlobBytes and was not fetched.
        bool oversizedData = false;

        bool isReaction() const;
        std::optional<std::string> reactionTargetGUID() const;
        std::int64_t reactionPartIndex() const;
        bool isUnsent() const;
        bool isEdited() const;

        friend bool operator==(const MessageRecord&, const MessageRecord&) = default;
    };

    // A (message, attachment) join; repeated joins are dropped by it.
    struct Pair {
        std::int64_t message = 0;
        std::int64_t attachment = 0;

        friend bool operator==(const Pair&, const Pair&) = default;
    };
    struct PairHash {
        std::size_t operator()(const Pair& p) const noexcept {
            return RecordHash::fields(p.message, p.attachment);
        }
    };

    struct ChatSummary {
        std::int64_t count = 0;
        std::optional<Date> first;
        std::optional<Date> last;

        friend bool operator==(const ChatSummary&, const ChatSummary&) = default;
    };

    using HandleLists = std::map<std::int64_t, std::vector<std::string>>;
    using Summaries = std::unordered_map<std::int64_t, ChatSummary>;
    using AttachmentMap = std::unordered_map<std::int64_t, std::vector<AttachmentRecord>>;
    using PairSet = std::unordered_set<Pair, PairHash>;
    using ColumnSet = SQLiteReader::ColumnSet;
    // Gets each message of a chat as soon as it is decoded; false ends the read early.
    using MessageBody = std::function<bool(MessageRecord&&)>;

    // On a snapshot copy (3 copy attempts): for a database another program may be writing.
    static Expected<std::shared_ptr<MessagesDatabase>, MessagesOpenError>
    initCopying(const std::filesystem::path& url, std::stop_token stop = {});
    // In place: for a file that is already a private working copy.
    static Expected<std::shared_ptr<MessagesDatabase>, MessagesOpenError>
    initInPlace(const std::filesystem::path& url, std::stop_token stop = {});
    // Over a reader that is already open; runs the schema check.
    static Expected<std::shared_ptr<MessagesDatabase>, MessagesOpenError>
    fromReader(std::shared_ptr<SQLiteReader> reader, std::stop_token stop = {});

    const std::shared_ptr<SQLiteReader>& reader() const { return reader_; }
    const std::optional<std::string>& walIssue() const { return reader_->walIssue(); }

    // Closes the reader before it fails, so no work folder outlives a refused file.
    Expected<void, MessagesOpenError> validateSchema(std::stop_token stop = {});
    // The notes and probes below count a failing query as finding nothing; they fail only when
    // cancelled.
    Expected<std::optional<std::string>, SQLiteReaderError> viewWarning(std::stop_token stop = {});
    Expected<std::optional<std::int64_t>, SQLiteReaderError>
    messageCount(std::stop_token stop = {});
    // The handle the account sends from, judged by its sent messages.
    Expected<std::optional<std::string>, SQLiteReaderError> ownerHandle(std::stop_token stop = {});
    static std::optional<std::string> normalizeOwnerHandle(std::optional<std::string_view> value);

    // Chats, members and summaries.
    Expected<std::vector<ChatRecord>, SQLiteReaderError> chats(std::stop_token stop = {});
    Expected<HandleLists, SQLiteReaderError> chatMembers(std::stop_token stop = {});
    // Of every chat, or only of the chats given.
    Expected<HandleLists, SQLiteReaderError>
    formerMemberCandidates(std::optional<std::vector<std::int64_t>> chatRowIDs = std::nullopt,
                           std::stop_token stop = {});
    Expected<Summaries, SQLiteReaderError> chatSummaries(std::stop_token stop = {});
    static std::string summaryRowFilter(const ColumnSet& messageColumns, std::string_view alias);
    static std::optional<ChatRecord> decodeChatRow(const SQLiteRow& row);

    // Messages and attachments of one chat, in date then ROWID order.
    Expected<std::vector<MessageRecord>, SQLiteReaderError> messages(std::int64_t chatRowID,
                                                                     std::stop_token stop = {});
    // The same records handed over one at a time, each with its attachments, so that a long
    // chat never has to be held twice.
    Expected<void, SQLiteReaderError>
    forEachMessage(std::int64_t chatRowID, const MessageBody& body, std::stop_token stop = {});
    // The number of join rows of a chat; a capacity hint, never an error.
    std::optional<std::int64_t> joinedRowCount(std::int64_t chatRowID, std::stop_token stop = {});
    Expected<AttachmentMap, SQLiteReaderError> attachments(std::int64_t chatRowID,
                                                           std::stop_token stop = {});
    static std::string guardedBlobColumn(std::string_view column, const ColumnSet& columns);
    static std::optional<MessageRecord>
    decodeMessageRow(const SQLiteRow& row, std::unordered_set<std::int64_t>& seenRowIDs);
    static std::vector<MessageVersion>
    editHistoryFromSummaryInfo(std::span<const std::uint8_t> bytes, std::string_view currentText);
    static bool editKeyPrecedes(std::string_view lhs, std::string_view rhs);
    static void decodeAttachmentRow(const SQLiteRow& row, PairSet& seen, AttachmentMap& map);

    // The reaction rules, on a bare associated-message GUID.
    static std::optional<std::string> reactionTargetGUID(std::optional<std::string_view> stored);
    static std::int64_t reactionPartIndex(std::optional<std::string_view> stored);

    explicit MessagesDatabase(std::shared_ptr<SQLiteReader> reader) : reader_(std::move(reader)) {}

private:
    Expected<std::string, SQLiteReaderError> messagesQuery(std::stop_token stop);

    std::shared_ptr<SQLiteReader> reader_;
};

} // namespace vellumark

template <> struct std::hash<vellumark::MessagesDatabase::Pair> {
    std::size_t operator()(const vellumark::MessagesDatabase::Pair& p) const noexcept {
        return vellumark::MessagesDatabase::PairHash{}(p);
    }
};

template <> struct std::hash<vellumark::MessagesDatabase::AttachmentRecord> {
    std::size_t operator()(const vellumark::MessagesDatabase::AttachmentRecord& a) const noexcept {
        return vellumark::RecordHash::fields(a.rowID, a.guid, a.storedPath, a.mimeType,
                                             a.totalBytes, a.transferName);
    }
};

template <> struct std::hash<vellumark::MessagesDatabase::ChatRecord> {
    std::size_t operator()(const vellumark::MessagesDatabase::ChatRecord& c) const noexcept {
        return vellumark::RecordHash::fields(c.rowID, c.guid, c.chatIdentifier, c.displayName,
                                             c.serviceName, c.style, c.handles, c.groupID,
                                             c.ownerHandle, c.formerMembers);
    }
};

template <> struct std::hash<vellumark::MessagesDatabase::MessageRecord> {
    std::size_t operator()(const vellumark::MessagesDatabase::MessageRecord& m) const noexcept {
        return vellumark::RecordHash::fields(
            m.rowID, m.guid, m.text, m.date, m.dateRead, m.dateDelivered, m.dateEdited,
            m.dateRetracted, m.isFromOwner, m.service, m.handle, m.threadOriginatorGUID,
            m.hasAttributedBody, m.associatedMessageGUID, m.associatedMessageType,
            m.associatedMessageEmoji, m.itemType, m.attachments, m.groupActionType, m.groupTitle,
            m.otherHandle, m.ownerHandle, m.previousVersions, m.bodyUndecodable, m.bodyRecovered,
            m.oversizedData);
    }
};
