// Opening WhatsApp's chat database, finding the owner, listing the chats and reading the name
// tables; a column that another WhatsApp version lacks reads as absent instead of failing.
#include "core/whatsapp/whatsapp_chat_store.h"

#include <utility>

#include "core/base/casing.h"
#include "core/base/unicode_properties.h"
#include "core/storage/apple_timestamp.h"
#include "core/whatsapp/detail/chat_store_text.h"

namespace vellumark {

using namespace WhatsAppDetail;

namespace {

// Opens a chat database, settles who its owner is, and lists the chats with their titles and
// participants. init checks tables and columns first and gives out a store only when they are
// there; sessions and nameTables then read the chat list and the names once and keep them.
// conversations combines the two into the list of chats. lock_ guards the reader and both caches:
// sessions and nameTables take it themselves, while selectList and groupMembers rely on their
// caller to hold it.
constexpr std::string_view messageTable = "ZWAMESSAGE";
constexpr std::string_view sessionTable = "ZWACHATSESSION";
constexpr std::string_view memberTable = "ZWAGROUPMEMBER";
constexpr std::string_view pushNameTable = "ZWAPROFILEPUSHNAME";

constexpr std::string_view notAChatDatabase = "this is not a WhatsApp chat database";

// Columns that the statements filter, group, sort or join by: without them no statement of the
// store can run, so a file that lacks one is refused when it is opened.
struct RequiredColumn {
    std::string_view table;
    std::string_view column;
};
// The group member table is not listed, since groupMembers checks its columns itself and does
// without members when they are missing.
constexpr RequiredColumn requiredColumns[] = {
    {messageTable, "Z_PK"},
    {messageTable, "ZCHATSESSION"},
    {messageTable, "ZMESSAGEDATE"},
    {sessionTable, "Z_PK"},
};

// The owner's account receives the incoming messages of one-to-one chats. Ties go to the
// identifier that sorts first, so the same file always names the same owner.
constexpr std::string_view ownerSQL =
    "SELECT ZTOJID AS j, COUNT(*) AS c FROM ZWAMESSAGE WHERE ZISFROMME = 0 AND ZTOJID LIKE "
    "'%@s.whatsapp.net' GROUP BY ZTOJID ORDER BY c DESC, j LIMIT 1";

// Message types 6 and 10 are group notifications and system notices, not messages. The first
// and last dates are taken over the dates that read as dates: each value is put in seconds as
// AppleTimestamp reads it, and values outside its accepted range (or text) are left out, so one
// damaged row or a chat that mixes seconds and nanoseconds cannot give a wrong first or last date.
#define VELLUMARK_CHAT_STATISTICS(filter)                                                          \
    "SELECT ZCHATSESSION AS c, COUNT(*) AS n, "                                                    \
    "MIN(CASE WHEN d BETWEEN -978307200.0 AND 3187296000.0 THEN d END) AS a, "                     \
    "MAX(CASE WHEN d BETWEEN -978307200.0 AND 3187296000.0 THEN d END) AS b "                      \
    "FROM (SELECT ZCHATSESSION, CASE WHEN ABS(ZMESSAGEDATE) > 1e11 THEN ZMESSAGEDATE / 1e9 "       \
    "ELSE ZMESSAGEDATE END AS d FROM ZWAMESSAGE" filter ") GROUP BY ZCHATSESSION"
// A row without a type counts as type 0, as messageFromRow reads it; without IFNULL the comparison
// with NULL would drop it. The count also includes rows without a usable date. A stored
// 700000000000000000 is above 1e11 and is divided down to 700000000 seconds, while a stored
// 700000000 is taken as it is.
constexpr std::string_view statisticsSQL =
    VELLUMARK_CHAT_STATISTICS(" WHERE IFNULL(ZMESSAGETYPE, 0) NOT IN (6, 10)");
// Used when the table has no ZMESSAGETYPE, where naming the column would make the statement fail;
// notices then count as messages.
constexpr std::string_view statisticsWithoutTypesSQL = VELLUMARK_CHAT_STATISTICS("");
#undef VELLUMARK_CHAT_STATISTICS

constexpr std::string_view groupTitle = "WhatsApp group";

// Every column beyond the few that the statements filter, group and sort by is selected through
// a probed select list. Rows are read by the lower-case names of their columns, which the row
// finds without lower-casing the name on every call.

bool hasColumn(const SQLiteReader::ColumnSet& columns, std::string_view column) {
    // The set is searched by lower-case name, so ZTOJID is looked up as "ztojid".
    return columns.contains(Casing::asciiLowercased(column));
}

// A cancelled probe is passed on; any other failure of a probe counts as "no".
Expected<bool, WhatsAppChatStoreError> probed(Expected<bool, SQLiteReaderError> answer) {
    if (answer)
        return *answer;
    if (answer.error().isCancellation())
        return Unexpected(WhatsAppChatStoreError::cancelled());
    return false;
}

Unexpected<WhatsAppChatStoreError> failure(SQLiteReaderError error) {
    return Unexpected(WhatsAppChatStoreError::fromDatabase(std::move(error)));
}

} // namespace

// ownerHandle_ is copied from info_, because the parameter has been moved from by then; info_
// therefore has to be declared before ownerHandle_ in the class.
WhatsAppChatStore::WhatsAppChatStore(SourceInfo info, std::shared_ptr<SQLiteReader> reader,
                                     MediaAvailability mediaAvailable)
    : info_(std::move(info)), ownerHandle_(info_.ownerHandle), reader_(std::move(reader)),
      mediaAvailable_(std::move(mediaAvailable)) {}

WhatsAppChatStore::~WhatsAppChatStore() = default;

// Once the file is open, each way out without a store goes through refuse, which closes the
// reader. An owner handle that the caller put in info wins over the one found in the messages.
Expected<std::shared_ptr<WhatsAppChatStore>, WhatsAppChatStoreError>
WhatsAppChatStore::init(const std::filesystem::path& url, SourceInfo info,
                        MediaAvailability mediaAvailable, std::stop_token stop) {
    auto opened = SQLiteReader::initInPlace(url, stop);
    if (!opened) {
        if (opened.error().isCancellation())
            return Unexpected(WhatsAppChatStoreError::cancelled());
        return Unexpected(WhatsAppChatStoreError::notReadable(description(opened.error())));
    }
    std::shared_ptr<SQLiteReader> reader = std::move(*opened);
    auto refuse = [&reader](WhatsAppChatStoreError error) {
        reader->close();
        return Unexpected(std::move(error));
    };

    auto missing =
        reader->missingTables({std::string(messageTable), std::string(sessionTable)}, stop);
    // Tested before the general failure, so that a cancelled check is not reported as a file of
    // the wrong kind.
    if (!missing && missing.error().isCancellation())
        return refuse(WhatsAppChatStoreError::cancelled());
    if (!missing || !missing->empty())
        return refuse(WhatsAppChatStoreError::notReadable(std::string(notAChatDatabase)));

    for (const RequiredColumn& required : requiredColumns) {
        auto columns = reader->columns(required.table, stop);
        if (!columns)
            return refuse(WhatsAppChatStoreError::cancelled());
        if (!hasColumn(*columns, required.column))
            return refuse(WhatsAppChatStoreError::notReadable(
                "the table " + std::string(required.table) + " has no column " +
                std::string(required.column)));
    }

    std::optional<std::string> found = findOwnerHandle(*reader, stop);
    // A cancelled owner statement looks like "no owner"; it must not become the store's owner.
    if (stop.stop_requested())
        return refuse(WhatsAppChatStoreError::cancelled());
    if (!info.ownerHandle)
        info.ownerHandle = std::move(found);

    return std::shared_ptr<WhatsAppChatStore>(
        new WhatsAppChatStore(std::move(info), std::move(reader), std::move(mediaAvailable)));
}

std::filesystem::path WhatsAppChatStore::databaseURL() const {
    return reader_->copyURL();
}

// Waits for lock_, so a statement that a method of the store is running under it ends before the
// reader is closed.
void WhatsAppChatStore::close() {
    std::lock_guard guard(lock_);
    reader_->close();
}

// Gives the handle of the account that received the most incoming messages. A missing column, a
// failed statement and the lack of a matching row all give nothing, so a store can open without a
// known owner.
std::optional<std::string> WhatsAppChatStore::findOwnerHandle(SQLiteReader& reader,
                                                              std::stop_token stop) {
    auto columns = reader.columns(messageTable, stop);
    if (!columns || !hasColumn(*columns, "ZTOJID") || !hasColumn(*columns, "ZISFROMME"))
        return std::nullopt;
    std::optional<std::string> jid;
    auto ran = reader.forEachRow(
        ownerSQL, {},
        [&jid](const SQLiteRow& row) {
            jid = row.string("j");
            return !jid;
        },
        stop);
    if (!ran || !jid)
        return std::nullopt;
    return handleForJID(*jid);
}

// Turns a JID into a person's handle, or gives nothing for a blank one, a group or a broadcast
// list. Under the suffix of an individual account, the user part "12345:7" loses its device number
// and becomes "+12345"; under a linked ID suffix it becomes "WhatsApp ID 12345".
std::optional<std::string> WhatsAppChatStore::handleForJID(std::string_view jid) {
    std::string_view trimmed = Unicode::trimSpaceSeparators(jid);
    if (trimmed.empty())
        return std::nullopt;

    // The pieces on either side of the first at sign, empty ones dropped.
    std::string_view user = trimmed;
    std::string suffix;
    if (std::size_t at = trimmed.find('@'); at != std::string_view::npos) {
        std::string_view before = trimmed.substr(0, at);
        std::string_view after = trimmed.substr(at + 1);
        if (!before.empty()) {
            user = before;
            // Only the suffix is lower-cased, for the comparisons below; the user part keeps its
            // case.
            suffix = Casing::asciiLowercased(after);
        } else if (!after.empty()) {
            // "@abc" has nothing before the sign, so "abc" is the user and the suffix stays empty.
            user = after;
        }
    }
    if (suffix == groupSuffix || suffix == broadcastSuffix)
        return std::nullopt;

    // A device number after a colon names the same account.
    if (std::size_t colon = user.find(':'); colon != std::string_view::npos) {
        std::string_view before = user.substr(0, colon);
        std::string_view after = user.substr(colon + 1);
        if (!before.empty())
            user = before;
        else if (!after.empty())
            user = after;
    }
    if (user.empty())
        return std::nullopt;

    // The plus is given only to digits; a user part with other characters falls through and is
    // returned as it is.
    if ((suffix == individualSuffix || suffix == olderIndividualSuffix) && isAllNumeric(user))
        return std::string("+").append(user);
    if (suffix == linkedIDSuffix || suffix == hostedLinkedIDSuffix)
        return std::string("WhatsApp ID ").append(user);
    return std::string(user);
}

// Looks for the JID exactly as it is passed, with no trimming or change of case. A contact name
// wins over a push name.
std::optional<std::string>
WhatsAppChatStore::lookupName(const std::string& jid,
                              const std::unordered_map<std::string, std::string>& contact,
                              const std::unordered_map<std::string, std::string>& push) {
    if (auto found = contact.find(jid); found != contact.end())
        return found->second;
    if (auto found = push.find(jid); found != push.end())
        return found->second;
    return std::nullopt;
}

// Builds a select list by asking the reader for one expression per wanted column, and stops at the
// first that fails. It takes no lock; its callers hold lock_.
Expected<std::string, SQLiteReaderError>
WhatsAppChatStore::selectList(std::string_view alias, std::string_view table,
                              const std::vector<std::string_view>& wanted, std::stop_token stop) {
    std::string list;
    for (std::string_view column : wanted) {
        auto item = reader_->columnExpression(column, table, alias, std::nullopt, stop);
        if (!item)
            return Unexpected(std::move(item).error());
        if (!list.empty())
            list += ", ";
        list += *item;
    }
    return list;
}

// Gives the chats in order of row number, with message counts and dates. The first complete read
// is kept in sessionCache_ and later calls get a copy of it, so they do not see changes made to
// the file since; a failed or cancelled read keeps nothing.
Expected<std::vector<WhatsAppChatStore::Session>, WhatsAppChatStoreError>
WhatsAppChatStore::sessions(std::stop_token stop) {
    std::lock_guard guard(lock_);
    if (sessionCache_)
        return *sessionCache_;
    if (stop.stop_requested())
        return Unexpected(WhatsAppChatStoreError::cancelled());

    auto list = selectList(
        "s", sessionTable,
        {"Z_PK", "ZCONTACTJID", "ZPARTNERNAME", "ZSESSIONTYPE", "ZGROUPINFO", "ZREMOVED"}, stop);
    if (!list)
        return failure(std::move(list).error());
    auto messageColumns = reader_->columns(messageTable, stop);
    if (!messageColumns)
        return failure(std::move(messageColumns).error());

    // The figures come from one statement over all messages and are matched to the chats by row
    // number, which avoids a statement for each chat.
    struct Statistics {
        std::int64_t count = 0;
        std::optional<Date> first;
        std::optional<Date> last;
    };
    std::unordered_map<std::int64_t, Statistics> statistics;
    auto counted = reader_->forEachRow(
        hasColumn(*messageColumns, "ZMESSAGETYPE") ? statisticsSQL : statisticsWithoutTypesSQL, {},
        [&statistics](const SQLiteRow& row) {
            // Messages that belong to no chat form a group with a NULL key, which is left out.
            std::optional<std::int64_t> chat = row.int64("c");
            if (!chat)
                return;
            statistics.insert_or_assign(*chat,
                                        Statistics{row.int64("n").value_or(0),
                                                   AppleTimestamp::date(row.doubleValue("a")),
                                                   AppleTimestamp::date(row.doubleValue("b"))});
        },
        stop);
    if (!counted)
        return failure(std::move(counted).error());

    std::vector<Session> sessions;
    auto listed = reader_->forEachRow(
        "SELECT " + *list + " FROM ZWACHATSESSION s ORDER BY s.Z_PK", {},
        [&](const SQLiteRow& row) {
            std::optional<std::int64_t> pk = row.int64("z_pk");
            if (!pk)
                return;
            Session session;
            session.pk = *pk;
            session.jid = row.string("zcontactjid").value_or(std::string());
            session.name = row.string("zpartnername");
            session.type = row.int64("zsessiontype").value_or(0);
            // Any one sign is enough: the type, the suffix of the JID, or a link to group details.
            session.isGroup = session.type == 1 || hasSuffix(session.jid, groupSuffix) ||
                              !row.isNull("zgroupinfo");
            // A chat without a counted message has no entry here and keeps the values that Session
            // starts with.
            if (auto found = statistics.find(*pk); found != statistics.end()) {
                session.count = found->second.count;
                session.first = found->second.first;
                session.last = found->second.last;
            }
            // Removed chats stay in the list with this mark; conversations does not filter by it.
            session.removed = row.boolValue("zremoved");
            sessions.push_back(std::move(session));
        },
        stop);
    if (!listed)
        return failure(std::move(listed).error());

    sessionCache_ = sessions;
    return sessions;
}

// Reads the member and push name tables once and keeps them in names_ for later calls. The result
// maps member rows to JIDs, and JIDs to contact names and to push names, for lookupName and
// messageFromRow to search.
Expected<WhatsAppChatStore::Names, WhatsAppChatStoreError>
WhatsAppChatStore::nameTables(std::stop_token stop) {
    std::lock_guard guard(lock_);
    if (names_)
        return *names_;
    if (stop.stop_requested())
        return Unexpected(WhatsAppChatStoreError::cancelled());

    // A statement that fails keeps what its rows added; only cancellation is passed on, so that
    // tables cut short by it are never kept for the store's life.
    auto read = [&](std::string_view alias, std::string_view table,
                    const std::vector<std::string_view>& wanted,
                    auto&& body) -> Expected<void, WhatsAppChatStoreError> {
        // A missing table is a success without rows, so the chats can still be read with fewer
        // names.
        auto exists = probed(reader_->tableExists(table, stop));
        if (!exists)
            return Unexpected(std::move(exists).error());
        if (!*exists)
            return {};
        auto list = selectList(alias, table, wanted, stop);
        if (!list)
            return failure(std::move(list).error());
        std::string sql =
            "SELECT " + *list + " FROM " + std::string(table) + " " + std::string(alias);
        auto ran = reader_->forEachRow(sql, {}, body, stop);
        if (!ran && ran.error().isCancellation())
            return Unexpected(WhatsAppChatStoreError::cancelled());
        return {};
    };

    Names names;
    auto members = read("g", memberTable, {"Z_PK", "ZMEMBERJID", "ZCONTACTNAME", "ZFIRSTNAME"},
                        [&names](const SQLiteRow& row) {
                            std::optional<std::int64_t> pk = row.int64("z_pk");
                            std::optional<std::string> jid = row.string("zmemberjid");
                            if (!pk || !jid)
                                return;
                            // Stored even for a member without a name, since messageFromRow needs
                            // the JID behind the row number to find the sender.
                            names.members.insert_or_assign(*pk, *jid);
                            std::optional<std::string> name = row.string("zcontactname");
                            if (!name)
                                name = row.string("zfirstname");
                            // A JID can have several member rows, and try_emplace keeps the first
                            // name found for it. Blank names are not stored, so that lookupName
                            // can go on to the push names.
                            if (name && !Unicode::trimSpaceSeparators(*name).empty())
                                names.contact.try_emplace(*jid, std::move(*name));
                        });
    if (!members)
        return Unexpected(std::move(members).error());
    auto pushNames =
        read("p", pushNameTable, {"ZJID", "ZPUSHNAME"}, [&names](const SQLiteRow& row) {
            std::optional<std::string> jid = row.string("zjid");
            if (!jid)
                return;
            std::optional<std::string> name = row.string("zpushname");
            // Here a later row replaces an earlier one, unlike the contact names above.
            if (name && !name->empty())
                names.push.insert_or_assign(*jid, std::move(*name));
        });
    if (!pushNames)
        return Unexpected(std::move(pushNames).error());

    names_ = names;
    return names;
}

// Lists the people of the group with row number pk, in the order of their member rows. The caller
// must hold lock_, and must have called nameTables before taking it, since that method locks as
// well.
Expected<std::vector<Participant>, WhatsAppChatStoreError>
WhatsAppChatStore::groupMembers(std::int64_t pk, const Names& names, std::stop_token stop) {
    auto exists = probed(reader_->tableExists(memberTable, stop));
    if (!exists)
        return Unexpected(std::move(exists).error());
    if (!*exists)
        return std::vector<Participant>();
    auto columns = reader_->columns(memberTable, stop);
    if (!columns)
        return failure(std::move(columns).error());
    // The statement filters and sorts by these two; without them the group has no members.
    if (!hasColumn(*columns, "ZCHATSESSION") || !hasColumn(*columns, "Z_PK"))
        return std::vector<Participant>();
    auto list = selectList("g", memberTable,
                           {"ZMEMBERJID", "ZCONTACTNAME", "ZFIRSTNAME", "ZCHATSESSION"}, stop);
    if (!list)
        return failure(std::move(list).error());

    std::vector<Participant> members;
    auto ran = reader_->forEachRow(
        "SELECT " + *list + " FROM ZWAGROUPMEMBER g WHERE g.ZCHATSESSION = ? ORDER BY g.Z_PK",
        {SQLiteValue::integer(pk)},
        [&](const SQLiteRow& row) {
            std::optional<std::string> jid = row.string("zmemberjid");
            if (!jid || jid->empty())
                return;
            // A JID that stands for no person, such as a group's own, is left out.
            std::optional<std::string> handle = handleForJID(*jid);
            if (!handle)
                return;
            members.push_back(Participant{std::move(*handle),
                                          lookupName(*jid, names.contact, names.push), false});
        },
        stop);
    // A statement that fails midway drops the members read so far and gives an empty list, so the
    // chat is still listed; cancellation is passed on as an error.
    if (!ran) {
        if (ran.error().isCancellation())
            return Unexpected(WhatsAppChatStoreError::cancelled());
        return std::vector<Participant>();
    }
    return members;
}

// Builds one conversation for each chat worth listing, in the order sessions gives them. An error
// while reading the members of one group ends the whole call, and the conversations built so far
// are dropped.
Expected<std::vector<Conversation>, WhatsAppChatStoreError>
WhatsAppChatStore::conversations(std::stop_token stop) {
    auto names = nameTables(stop);
    if (!names)
        return Unexpected(std::move(names).error());
    auto chats = sessions(stop);
    if (!chats)
        return Unexpected(std::move(chats).error());

    std::vector<Conversation> conversations;
    for (const Session& session : *chats) {
        // Where messages have types, a chat that holds only notices has a count of 0 and is left
        // out here, along with the status feed and sessions of type 3.
        if (session.count <= 0 || session.jid == statusFeedJID || session.type == 3)
            continue;
        Conversation conversation;
        if (session.isGroup) {
            conversation.title =
                session.name && !session.name->empty() ? *session.name : std::string(groupTitle);
            // Held for one group at a time: groupMembers needs it, while sessions and nameTables
            // have already released it. Other reads can run between two groups.
            std::lock_guard guard(lock_);
            auto members = groupMembers(session.pk, *names, stop);
            if (!members)
                return Unexpected(std::move(members).error());
            conversation.participants = std::move(*members);
        } else {
            std::string handle = handleForJID(session.jid).value_or(session.jid);
            // The chat's own name goes first here and the name tables second, the other way round
            // from messageFromRow.
            std::optional<std::string> name =
                session.name && !session.name->empty()
                    ? session.name
                    : lookupName(session.jid, names->contact, names->push);
            conversation.title = name.value_or(handle);
            // The title is already set and may show the handle; the participant carries no name
            // that only repeats it.
            if (name == handle)
                name.reset();
            conversation.participants.push_back(Participant{std::move(handle), name, false});
        }
        // The owner comes last, in groups and one-to-one chats alike, with an empty handle when no
        // owner is known.
        conversation.participants.push_back(
            Participant{ownerHandle_.value_or(std::string()), std::nullopt, true});
        // chatContents parses this id back into the row number, so it has to stay a plain decimal
        // number.
        conversation.id = std::to_string(session.pk);
        conversation.isGroup = session.isGroup;
        conversation.messageCount = session.count;
        conversation.firstDate = session.first;
        conversation.lastDate = session.last;
        conversation.source = info_.kind;
        conversation.chatIdentifier = session.jid;
        if (session.isGroup)
            conversation.groupID = session.jid;
        conversations.push_back(std::move(conversation));
    }
    return conversations;
}

} // namespace vellumark
