// WhatsApp's own chat database (ChatStorage.sqlite) found inside an iPhone backup, read strictly
// read-only from a private working copy: the owner, the chats, the names of people, and one
// chat's messages and group notices as the shared message model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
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
#include "core/model/conversation.h"
#include "core/model/conversation_event.h"
#include "core/model/message.h"
#include "core/model/source_info.h"
#include "core/storage/sqlite_reader.h"
#include "core/whatsapp/whatsapp_chat_store_error.h"

namespace vellumark {

class WhatsAppChatStore final {
public:
    // Answers whether the backup holds the data of a file given by its path inside WhatsApp's
    // backup domain ("Message/..."). Called with the store's lock held: it must not call back
    // into the store.
    using MediaAvailability = std::function<bool(std::string_view relativePath)>;

    // One chat (a row of ZWACHATSESSION) with the statistics of its messages.
    struct Session {
        std::int64_t pk = 0;
        // The chat's identifier; empty when the database gives none.
        std::string jid;
        std::optional<std::string> name;
        std::int64_t type = 0;
        bool isGroup = false;
        // Messages of the chat, group notifications and system notices not counted.
        std::int64_t count = 0;
        std::optional<Date> first;
        std::optional<Date> last;
        bool removed = false;

        friend bool operator==(const Session&, const Session&) = default;
    };

    // The tables that put names on people, keyed exactly as the database stores the keys.
    struct Names {
        // Member identifier to the name the phone's address book gives the person.
        std::unordered_map<std::string, std::string> contact;
        // Identifier to the name the person chose for themselves.
        std::unordered_map<std::string, std::string> push;
        // Group member row to that member's identifier; group messages name their sender by it.
        std::unordered_map<std::int64_t, std::string> members;

        friend bool operator==(const Names&, const Names&) = default;
    };

    // The result of reading one chat.
    struct ChatContents {
        std::vector<Message> messages;
        std::vector<ConversationEvent> events;
        // Always empty here: the events before a range come from a second read.
        std::vector<ConversationEvent> earlierEvents;
        // Rows left out because neither of their dates could be read.
        std::int64_t undated = 0;
        // Some sender other than the owner is named by a linked WhatsApp id, not a phone number.
        bool usesLinkedIDs = false;
    };

    // Opens the private working copy at `url` where it lies. The owner's handle of `info` wins
    // over the one the database suggests; without one the suggestion is written into the info.
    static Expected<std::shared_ptr<WhatsAppChatStore>, WhatsAppChatStoreError>
    init(const std::filesystem::path& url, SourceInfo info, MediaAvailability mediaAvailable,
         std::stop_token stop = {});

    ~WhatsAppChatStore();
    WhatsAppChatStore(const WhatsAppChatStore&) = delete;
    WhatsAppChatStore& operator=(const WhatsAppChatStore&) = delete;

    const SourceInfo& info() const { return info_; }
    const std::optional<std::string>& ownerHandle() const { return ownerHandle_; }
    // The file the reader opened.
    std::filesystem::path databaseURL() const;

    // The chats that have messages, as conversations whose id is the chat's row number. Callable
    // from several threads at once.
    Expected<std::vector<Conversation>, WhatsAppChatStoreError>
    conversations(std::stop_token stop = {});

    // The messages and notices of one chat (its conversation id) within the optional window,
    // both ends included. Callable from several threads at once.
    Expected<ChatContents, WhatsAppChatStoreError> chatContents(std::string_view chatID,
                                                                std::optional<Date> start,
                                                                std::optional<Date> end,
                                                                std::stop_token stop = {});

    // Closes the database; later statements fail, the caches still answer. The working copy
    // belongs to whoever made it.
    void close();

    // The chat list in row order, read once and kept; a failed or cancelled read keeps nothing.
    Expected<std::vector<Session>, WhatsAppChatStoreError> sessions(std::stop_token stop = {});
    // The name tables, read once and kept. Missing or unreadable tables leave their entries
    // out; only cancellation fails, and then nothing is kept.
    Expected<Names, WhatsAppChatStoreError> nameTables(std::stop_token stop = {});

    // "alias.COLUMN AS COLUMN" for each wanted column the table has, "NULL AS COLUMN" for the
    // others, joined by ", ". The caller holds the lock.
    Expected<std::string, SQLiteReaderError> selectList(std::string_view alias,
                                                        std::string_view table,
                                                        const std::vector<std::string_view>& wanted,
                                                        std::stop_token stop = {});

    // The most frequent recipient of the messages received in one-to-one chats, as a handle.
    static std::optional<std::string> findOwnerHandle(SQLiteReader& reader,
                                                      std::stop_token stop = {});
    // The text that stands for a person named by a WhatsApp identifier; nothing for a group,
    // a broadcast list or an empty identifier.
    static std::optional<std::string> handleForJID(std::string_view jid);
    // The address-book name of the identifier, else its self-chosen name.
    static std::optional<std::string>
    lookupName(const std::string& jid, const std::unordered_map<std::string, std::string>& contact,
               const std::unordered_map<std::string, std::string>& push);

private:
    struct ReadState;

    WhatsAppChatStore(SourceInfo info, std::shared_ptr<SQLiteReader> reader,
                      MediaAvailability mediaAvailable);

    // Each is called with the lock held.
    Expected<std::vector<Participant>, WhatsAppChatStoreError>
    groupMembers(std::int64_t pk, const Names& names, std::stop_token stop);
    Expected<bool, WhatsAppChatStoreError> mediaJoinPossible(std::stop_token stop);
    Expected<void, WhatsAppChatStoreError> messageFromRow(const SQLiteRow& row, ReadState& state,
                                                          std::stop_token stop);

    SourceInfo info_;
    std::optional<std::string> ownerHandle_;
    std::shared_ptr<SQLiteReader> reader_;
    MediaAvailability mediaAvailable_;
    // Guards the two caches and every use of the reader, which runs one statement at a time.
    std::mutex lock_;
    std::optional<std::vector<Session>> sessionCache_;
    std::optional<Names> names_;
};

} // namespace vellumark
