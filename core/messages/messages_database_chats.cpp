// The chats of a Messages database with their members, the people who left its groups, and a
// per-chat count with first and last dates. One query each, never one per chat.
#include <algorithm>
#include <limits>
#include <set>
#include <tuple>

#include "core/base/nfc.h"
#include "core/messages/detail/messages_detail.h"
#include "core/messages/messages_database.h"
#include "core/model/handle_identity.h"
#include "core/storage/apple_timestamp.h"

namespace vellumark {

namespace {

// Puts each further select item on its own line, indented by seven spaces to stand under the first
// item after "SELECT ".
constexpr std::string_view itemSeparator = ",\n       ";
// At most 20 bytes per named chat: a statement of about 200 kB at the most.
constexpr std::size_t largestNamedChatList = 10'000;

// A probe inside an optional step: failing counts as missing, cancelling is passed on.
Expected<bool, SQLiteReaderError> optionalTable(SQLiteReader& reader, std::string_view table,
                                                const std::stop_token& stop) {
    auto exists = reader.tableExists(table, stop);
    if (!exists) {
        if (exists.error().isCancellation())
            return Unexpected(std::move(exists).error());
        return false;
    }
    return *exists;
}

// Stops at the first table that is missing or whose probe is cancelled and hands that result back
// as it is, so the caller can tell false from a cancellation error.
Expected<bool, SQLiteReaderError> allTablesExist(SQLiteReader& reader,
                                                 std::initializer_list<std::string_view> tables,
                                                 const std::stop_token& stop) {
    for (std::string_view table : tables) {
        auto exists = optionalTable(reader, table, stop);
        if (!exists || !*exists)
            return exists;
    }
    return true;
}

bool hasColumns(const SQLiteReader::ColumnSet& columns,
                std::initializer_list<std::string_view> names) {
    return std::all_of(names.begin(), names.end(),
                       [&](std::string_view name) { return columns.contains(std::string(name)); });
}

// The plausible range of stored dates as SQL number literals, in seconds and in nanoseconds.
const std::string lowerBound = "-978307200.0";
const std::string upperBound = "3187296000.0";
// These two are the seconds bounds times 1e9. Both pairs describe one range, so a change to one
// pair has to be made in the other.
const std::string lowerBoundNanoseconds = "-978307200000000000.0";
const std::string upperBoundNanoseconds = "3187296000000000000.0";

// A date of the message row in seconds when it is a plausible number, else NULL. Seconds and
// nanoseconds are brought to one unit before MIN and MAX compare them: compared raw, a chat
// holding both would take a nanosecond value as its last date whatever the seconds say.
std::string summaryDateExpression(const SQLiteReader::ColumnSet& messageColumns) {
    // A literal NULL keeps the summary statement valid without the column: messages are still
    // counted, and first and last come out as NULL.
    if (!messageColumns.contains("date"))
        return "NULL";
    // 700000000 passes the first range and stays as it is; 700000000000000000 fails it, passes the
    // second and becomes 700000000.0. A number in neither range, such as 50000000000, falls
    // through to NULL because neither CASE has an ELSE. The typeof test comes first because SQLite
    // orders text and blobs above every number, so they must not reach the comparisons as if they
    // were dates.
    return "CASE WHEN typeof(m.date) IN ('integer','real') THEN CASE WHEN m.date BETWEEN " +
           lowerBound + " AND " + upperBound +
           " THEN m.date\n     WHEN abs(m.date) > 1e11 AND m.date BETWEEN " +
           lowerBoundNanoseconds + " AND " + upperBoundNanoseconds + " THEN m.date / 1e9 END END";
}

} // namespace

// Fills only what the chat row itself holds; `handles` and `formerMembers` stay empty until
// chats() adds them. A row without an id yields no record, since both of those lists are looked up
// by row id.
std::optional<MessagesDatabase::ChatRecord> MessagesDatabase::decodeChatRow(const SQLiteRow& row) {
    auto rowID = row.int64("rowid");
    if (!rowID)
        return std::nullopt;
    ChatRecord record;
    record.rowID = *rowID;
    // Row 12 with an empty GUID becomes "chat-12", which is unique among such rows because ROWID
    // is unique within the table.
    auto guid = row.string("guid");
    record.guid = guid && !guid->empty() ? std::move(*guid) : "chat-" + std::to_string(*rowID);
    record.chatIdentifier = row.string("chat_identifier");
    record.displayName = row.repairedString("display_name");
    record.serviceName = row.string("service_name");
    record.style = row.int64("style");
    // An empty id is left absent: if it were kept, unrelated chats that store an empty string
    // would appear to share one group.
    if (auto groupID = row.string("group_id"); groupID && !groupID->empty())
        record.groupID = std::move(groupID);
    // The account login is consulted only when the last addressed handle is missing or normalizes
    // to nothing.
    record.ownerHandle = normalizeOwnerHandle(row.string("last_addressed_handle"));
    if (!record.ownerHandle)
        record.ownerHandle = normalizeOwnerHandle(row.string("account_login"));
    return record;
}

Expected<std::vector<MessagesDatabase::ChatRecord>, SQLiteReaderError>
MessagesDatabase::chats(std::stop_token stop) {
    // Probed directly and not through optionalTable: a failing probe is an error here, because
    // otherwise an unreadable database would look like one without chats.
    VELLUMARK_TRY_ASSIGN(auto hasChats, reader_->tableExists("chat", stop));
    if (!hasChats)
        return std::vector<ChatRecord>{};

    std::string sql = "SELECT c.ROWID AS rowid, ";
    bool first = true;
    // decodeChatRow reads these columns by the same names, so a column added here has no effect
    // until it is read there, and a name read there has to be selected here.
    for (std::string_view column :
         {"guid", "chat_identifier", "display_name", "service_name", "style", "group_id",
          "last_addressed_handle", "account_login"}) {
        auto item = reader_->columnExpression(column, "chat", "c", std::nullopt, stop);
        if (!item)
            return Unexpected(std::move(item).error());
        if (!first)
            sql += itemSeparator;
        sql += *item;
        first = false;
    }
    sql += "\nFROM chat c ORDER BY c.ROWID";

    auto records = reader_->collect(sql, {}, &MessagesDatabase::decodeChatRow, stop);
    if (!records)
        return Unexpected(std::move(records).error());
    // Members are attached before former members are worked out, because the last loop subtracts
    // `handles` from the candidates. A failure in either step fails the whole call; no partly
    // filled chats are returned.
    auto members = chatMembers(stop);
    if (!members)
        return Unexpected(std::move(members).error());
    std::vector<std::int64_t> groups;
    for (ChatRecord& record : *records) {
        if (auto found = members->find(record.rowID); found != members->end())
            record.handles = found->second;
        if (record.isGroup())
            groups.push_back(record.rowID);
    }
    if (groups.empty())
        return std::move(*records);
    // Only groups keep former members, so only their rows are searched; the groups are named in
    // the statement, so past a few thousand of them every chat is searched instead, which keeps
    // the statement far below the length the connection accepts.
    std::optional<std::vector<std::int64_t>> searched;
    if (groups.size() <= largestNamedChatList)
        searched = std::move(groups);
    auto candidates = formerMemberCandidates(std::move(searched), stop);
    if (!candidates)
        return Unexpected(std::move(candidates).error());

    // When every chat was searched, the candidates can include chats that are not groups, so the
    // group test is repeated here to keep `formerMembers` empty for them.
    for (ChatRecord& record : *records) {
        if (!record.isGroup())
            continue;
        auto found = candidates->find(record.rowID);
        if (found == candidates->end())
            continue;
        // The candidates include people who are still members. They are compared by canonical
        // identity and not by stored text, so that a member whose handle is written differently in
        // two rows is not also listed as having left. Those who remain keep the candidates' order
        // and spelling.
        std::set<std::string> current;
        for (const std::string& handle : record.handles)
            current.insert(HandleIdentity::canonical(handle));
        for (const std::string& candidate : found->second) {
            if (!current.contains(HandleIdentity::canonical(candidate)))
                record.formerMembers.push_back(candidate);
        }
    }
    return std::move(*records);
}

Expected<MessagesDatabase::HandleLists, SQLiteReaderError>
MessagesDatabase::chatMembers(std::stop_token stop) {
    // Members are optional: without these tables, or without the columns checked below, the lists
    // are empty and chats() still returns its chats.
    VELLUMARK_TRY_ASSIGN(auto usable,
                         allTablesExist(*reader_, {"chat_handle_join", "handle"}, stop));
    if (!usable)
        return HandleLists{};
    auto joinColumns = reader_->columns("chat_handle_join", stop);
    if (!joinColumns)
        return Unexpected(std::move(joinColumns).error());
    auto handleColumns = reader_->columns("handle", stop);
    if (!handleColumns)
        return Unexpected(std::move(handleColumns).error());
    if (!hasColumns(*joinColumns, {"chat_id", "handle_id"}) || !hasColumns(*handleColumns, {"id"}))
        return HandleLists{};

    HandleLists members;
    // A handle written once composed and once decomposed is one member.
    std::map<std::int64_t, std::set<std::string>> seen;
    // Rows arrive in join-table order within each chat, and the row handler only appends, so the
    // ORDER BY decides the order of `handles`.
    auto ran = reader_->forEachRow(
        "SELECT chj.chat_id AS chat_id, h.id AS handle FROM chat_handle_join chj\n"
        "JOIN handle h ON h.ROWID = chj.handle_id ORDER BY chj.chat_id, chj.rowid",
        {},
        [&](const SQLiteRow& row) {
            auto chat = row.int64("chat_id");
            auto handle = MessagesDetail::handleOrNone(row.string("handle"));
            if (!chat || !handle)
                return;
            // The normalized form serves only as the key; the list keeps the first spelling as
            // stored. The key is kept per chat, so one handle can be a member of many chats.
            if (seen[*chat].insert(Nfc::normalized(*handle)).second)
                members[*chat].push_back(std::move(*handle));
        },
        stop);
    if (!ran)
        return Unexpected(std::move(ran).error());
    return members;
}

// Collects everyone seen taking part in a chat, as a sender or as the subject of a group event,
// ordered by first appearance. Current members are included; chats() removes them. An absent
// `chatRowIDs` searches every chat, while an empty list matches none, since SQLite accepts "IN ()"
// as an empty set.
Expected<MessagesDatabase::HandleLists, SQLiteReaderError>
MessagesDatabase::formerMemberCandidates(std::optional<std::vector<std::int64_t>> chatRowIDs,
                                         std::stop_token stop) {
    VELLUMARK_TRY_ASSIGN(auto usable,
                         allTablesExist(*reader_, {"chat_message_join", "handle"}, stop));
    if (!usable)
        return HandleLists{};
    auto messageColumns = reader_->columns("message", stop);
    if (!messageColumns)
        return Unexpected(std::move(messageColumns).error());
    auto handleColumns = reader_->columns("handle", stop);
    if (!handleColumns)
        return Unexpected(std::move(handleColumns).error());
    auto joinColumns = reader_->columns("chat_message_join", stop);
    if (!joinColumns)
        return Unexpected(std::move(joinColumns).error());
    if (!hasColumns(*messageColumns, {"handle_id"}) || !hasColumns(*handleColumns, {"id"}) ||
        !hasColumns(*joinColumns, {"chat_id", "message_id"}))
        return HandleLists{};

    // Row ids are our own integers, written as digits.
    std::string chatFilter;
    // Ids 4 and 9 give " AND cmj.chat_id IN (4,9)". The text brings its own leading AND, so it can
    // follow the WHERE clause of either query, and it stays empty when no chats are named.
    if (chatRowIDs) {
        chatFilter = " AND cmj.chat_id IN (";
        for (std::size_t i = 0; i < chatRowIDs->size(); ++i)
            chatFilter += (i > 0 ? "," : "") + std::to_string((*chatRowIDs)[i]);
        chatFilter += ")";
    }
    std::vector<std::string> queries;
    // Grouping leaves one row per chat and handle row text, with the lowest message ROWID as the
    // point of first appearance. The test for handle_id above 0 also drops NULL.
    std::string senders =
        "SELECT cmj.chat_id AS chat_id, h.id AS handle, MIN(m.ROWID) AS first FROM "
        "chat_message_join cmj\nJOIN message m ON m.ROWID = cmj.message_id JOIN handle h ON "
        "h.ROWID = m.handle_id\nWHERE m.handle_id > 0 ";
    // Messages the account sent never make their handle a candidate.
    if (messageColumns->contains("is_from_me"))
        senders += "AND (m.is_from_me IS NULL OR m.is_from_me = 0)";
    senders += chatFilter + " GROUP BY cmj.chat_id, h.id";
    queries.push_back(std::move(senders));
    // Finds people whom a group event names but who may never have sent a message, and whom the
    // first query would therefore miss. It is left out when either column is absent.
    if (hasColumns(*messageColumns, {"other_handle", "item_type"})) {
        queries.push_back(
            "SELECT cmj.chat_id AS chat_id, h.id AS handle, MIN(m.ROWID) AS first FROM "
            "chat_message_join cmj\nJOIN message m ON m.ROWID = cmj.message_id JOIN handle h ON "
            "h.ROWID = m.other_handle\nWHERE m.item_type IN (1, 3) AND m.other_handle > 0" +
            chatFilter + " GROUP BY cmj.chat_id, h.id");
    }

    std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::string>>> found;
    for (const std::string& sql : queries) {
        auto ran = reader_->forEachRow(
            sql, {},
            [&](const SQLiteRow& row) {
                auto chat = row.int64("chat_id");
                auto handle = MessagesDetail::handleOrNone(row.string("handle"));
                if (!chat || !handle)
                    return;
                // A row without a usable first message sorts behind all the others instead of
                // claiming the front.
                std::int64_t firstRow =
                    row.int64("first").value_or(std::numeric_limits<std::int64_t>::max());
                found[*chat].emplace_back(firstRow, std::move(*handle));
            },
            stop);
        if (!ran)
            return Unexpected(std::move(ran).error());
    }

    HandleLists candidates;
    for (auto& [chat, pairs] : found) {
        // One person can come from both queries. With first rows 120 as a sender and 45 in an
        // event, sorting puts 45 ahead, and the canonical check then drops the entry for 120.
        // Equal first rows are ordered by handle text, which keeps the result the same from run to
        // run.
        std::sort(pairs.begin(), pairs.end());
        std::set<std::string> kept;
        std::vector<std::string>& list = candidates[chat];
        for (auto& [firstRow, handle] : pairs) {
            if (kept.insert(HandleIdentity::canonical(handle)).second)
                list.push_back(std::move(handle));
        }
    }
    return candidates;
}

// Limits the summary to ordinary messages, leaving out reactions and group events. A condition
// whose column is missing is dropped, and with none left the filter is "1", so that the caller's
// WHERE still has an expression to test.
std::string MessagesDatabase::summaryRowFilter(const ColumnSet& messageColumns,
                                               std::string_view alias) {
    std::string a(alias);
    std::vector<std::string> conditions;
    // The IS NULL branch is needed because NULL NOT BETWEEN yields NULL, which WHERE treats as
    // false, and messages without a type would vanish from the count. The numbers repeat
    // firstReactionType and lastReactionType and must stay equal to them.
    if (messageColumns.contains("associated_message_type")) {
        conditions.push_back("(" + a + ".associated_message_type IS NULL OR " + a +
                             ".associated_message_type NOT BETWEEN 2000 AND 3999)");
    }
    if (messageColumns.contains("item_type"))
        conditions.push_back("(" + a + ".item_type IS NULL OR " + a + ".item_type = 0)");
    if (conditions.empty())
        return "1";
    std::string filter = conditions.front();
    for (std::size_t i = 1; i < conditions.size(); ++i)
        filter += " AND " + conditions[i];
    return filter;
}

// A chat with no message that passes the filter gets no entry at all, not one with a count of 0,
// so a lookup has to allow for a missing key.
Expected<MessagesDatabase::Summaries, SQLiteReaderError>
MessagesDatabase::chatSummaries(std::stop_token stop) {
    VELLUMARK_TRY_ASSIGN(auto hasJoin, reader_->tableExists("chat_message_join", stop));
    if (!hasJoin)
        return Summaries{};
    auto messageColumns = reader_->columns("message", stop);
    if (!messageColumns)
        return Unexpected(std::move(messageColumns).error());

    // The date of each row is worked out once in the inner statement; written inside MIN and
    // MAX it would be evaluated twice per row. The LIMIT keeps SQLite from folding the inner
    // statement into the outer one, which would copy the expression back into both.
    std::string sql = "SELECT chat_id, COUNT(*) AS n, MIN(date) AS first, MAX(date) AS last\nFROM "
                      "(SELECT cmj.chat_id AS chat_id, " +
                      summaryDateExpression(*messageColumns) +
                      " AS date\nFROM chat_message_join cmj JOIN message m ON m.ROWID = "
                      "cmj.message_id\nWHERE " +
                      summaryRowFilter(*messageColumns, "m") + " LIMIT -1) GROUP BY chat_id";
    Summaries summaries;
    auto ran = reader_->forEachRow(
        sql, {},
        [&](const SQLiteRow& row) {
            auto chat = row.int64("chat_id");
            if (!chat)
                return;
            // COUNT(*) includes rows whose date came out as NULL, while MIN and MAX skip them:
            // three messages, one without a plausible date, give a count of 3 and dates taken from
            // the other two. Both dates are already in seconds here.
            summaries[*chat] = ChatSummary{row.int64("n").value_or(0),
                                           AppleTimestamp::date(row.doubleValue("first")),
                                           AppleTimestamp::date(row.doubleValue("last"))};
        },
        stop);
    if (!ran)
        return Unexpected(std::move(ran).error());
    return summaries;
}

} // namespace vellumark
