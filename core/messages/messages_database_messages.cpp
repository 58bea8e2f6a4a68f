// The message rows of one chat with their attachments, decoded text and edit history. Both blob
// columns come through a size guard, so one damaged row cannot bring more than the limit into
// memory, and rows are decoded as the statement steps.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <sqlite3.h>

#include "core/base/casing.h"
#include "core/base/property_list.h"
#include "core/base/utf8.h"
#include "core/messages/attributed_body_decoder.h"
#include "core/messages/detail/messages_detail.h"
#include "core/messages/messages_database.h"
#include "core/storage/apple_timestamp.h"

namespace vellumark {

namespace {

// Carries its own comma, so an item placed after it must not bring another. The seven spaces line
// up with the first item after "SELECT "; to SQLite they are plain white space.
constexpr std::string_view itemSeparator = ",\n       ";

// Both ends are included. NaN fails both comparisons and so counts as implausible.
bool inPlausibleRange(double seconds) {
    return seconds >= AppleTimestamp::earliestAccepted && seconds <= AppleTimestamp::latestAccepted;
}

// Only missing text makes an entry unusable. A date that is absent, zero or out of range leaves
// the version in the history without a date.
std::optional<MessageVersion> decodeEditEntry(PropertyListValue entry) {
    const PropertyListValue textValue = entry["t"];
    std::optional<std::string> text;
    if (auto blob = textValue.dataBytes()) {
        // The structured decode goes first and the scan runs only when it yields nothing. An empty
        // string counts as a result and does not start the scan.
        text = AttributedBodyDecoder::decodeAttributedBody(*blob);
        if (!text)
            text = AttributedBodyDecoder::scanTypedStreamString(*blob);
    } else {
        text = textValue.string();
    }
    if (!text)
        return std::nullopt;

    MessageVersion version;
    version.text = AttributedBodyDecoder::cleanMessageText(*text);
    const PropertyListValue dateValue = entry["d"];
    // Zero is taken as "no date", and infinities and NaN are dropped before the division.
    if (auto number = dateValue.number(); number && *number != 0 && std::isfinite(*number)) {
        // The size of the number decides its unit: above the threshold it is nanoseconds, so
        // 700000000000000000 becomes 700000000 seconds. The absolute value lets dates before the
        // reference date scale in the same way.
        double seconds = std::abs(*number) > AppleTimestamp::nanosecondThreshold
                             ? *number / AppleTimestamp::nanosecondsPerSecond
                             : *number;
        if (inPlausibleRange(seconds))
            version.date = Date(seconds);
    }
    // Second form of the same key: a property-list date instead of a number. It must pass the same
    // range check.
    if (!version.date) {
        if (auto date = dateValue.date();
            date && inPlausibleRange(date->secondsSinceReferenceDate()))
            version.date = *date;
    }
    return version;
}

// The property-list parser recurses once per level of nesting and copies a shared object for
// every reference to it, so a blob from a database is measured before it is parsed: nesting
// deeper than this, a container that holds itself, or references that expand past the node
// limit make it unreadable.
constexpr PropertyListLimits editHistoryLimits{128, 1'000'000};

// One item of another type rejects the whole list, while an empty list passes because the loop
// never runs.
bool isListOfDictionaries(PropertyListValue value) {
    if (!value.isArray())
        return false;
    const std::size_t count = value.arraySize();
    for (std::size_t i = 0; i < count; ++i) {
        if (!value.arrayItem(i).isDictionary())
            return false;
    }
    return true;
}

} // namespace

// Builds two result columns, the value and its size, so that a reader can tell "too large" from
// "absent". A blob one byte over the limit comes back as NULL with its real size; a column the
// table lacks gives NULL for both. The name goes into the SQL unquoted, so it must be a plain
// identifier. The column set is asked in lower case while the alias keeps the caller's spelling.
std::string MessagesDatabase::guardedBlobColumn(std::string_view column, const ColumnSet& columns) {
    std::string c(column);
    std::string lowered = Casing::asciiLowercased(c);
    if (!columns.contains(lowered))
        return "NULL AS " + c + ", NULL AS " + c + "_size";
    // messagesQuery searches this text for " THEN m.attributedBody END" to insert a further
    // condition, so a change to the wording or spacing here must be made there too. The size is
    // given only for real blobs, because length() counts characters for text.
    return "CASE WHEN length(m." + c + ") <= " + std::to_string(maxBlobBytes) + " THEN m." + c +
           " END AS " + c + ", CASE WHEN typeof(m." + c + ") = 'blob' THEN length(m." + c +
           ") END AS " + c + "_size";
}

namespace {

// The columns of one message statement, found by name once and then read by index for every
// row, with the same rules as the row's getters by name.
class MessageRowReader {
public:
    // A name the statement does not have becomes -1, which type() reports as NULL, so decode needs
    // no separate test for missing columns. The indexes hold for every row of the same statement,
    // but not for another statement.
    explicit MessageRowReader(const SQLiteRow& row) {
        auto at = [&](std::string_view name) {
            return row.columnIndex(name).value_or(-1);
        };
        rowID_ = at("rowid");
        guid_ = at("guid");
        text_ = at("text");
        body_ = at("attributedbody");
        bodySize_ = at("attributedbody_size");
        // Selected by messagesQuery only when the table has both text and attributedBody. Without
        // it decode works from the body and its size.
        bodyPresent_ = at("attributedbody_present");
        history_ = at("message_summary_info");
        historySize_ = at("message_summary_info_size");
        date_ = at("date");
        dateRead_ = at("date_read");
        dateDelivered_ = at("date_delivered");
        dateEdited_ = at("date_edited");
        dateRetracted_ = at("date_retracted");
        isFromMe_ = at("is_from_me");
        service_ = at("service");
        handle_ = at("handle");
        threadOriginator_ = at("thread_originator_guid");
        associatedGUID_ = at("associated_message_guid");
        associatedType_ = at("associated_message_type");
        associatedEmoji_ = at("associated_message_emoji");
        itemType_ = at("item_type");
        groupActionType_ = at("group_action_type");
        groupTitle_ = at("group_title");
        otherHandle_ = at("other_handle_id");
        destinationCallerID_ = at("destination_caller_id");
        account_ = at("account");
    }

    std::optional<std::int64_t> rowID(sqlite3_stmt* statement) const {
        return integer(statement, rowID_);
    }
    // The statement must stand on a row. The caller passes the ROWID it has already read, because
    // repeats are sorted out before the costly decoding starts.
    MessagesDatabase::MessageRecord decode(sqlite3_stmt* statement, std::int64_t rowID) const;

private:
    // SQLite does not define the result for an index out of range, so -1 is caught here. Ask for
    // the type before fetching text or a blob: a fetch may convert the value, after which its
    // reported type is no longer reliable.
    static int type(sqlite3_stmt* statement, int index) {
        return index < 0 ? SQLITE_NULL : sqlite3_column_type(statement, index);
    }
    // The pointer is fetched before the length because fetching text can convert the value and
    // change its byte count. The view points into SQLite's memory and ends with the next step, so
    // results that must last are copied. An empty blob has a null pointer and becomes an empty
    // view.
    static std::string_view bytes(sqlite3_stmt* statement, int index, bool asBlob) {
        const void* data = asBlob ? sqlite3_column_blob(statement, index)
                                  : static_cast<const void*>(sqlite3_column_text(statement, index));
        int count = sqlite3_column_bytes(statement, index);
        if (data == nullptr || count <= 0)
            return {};
        return {static_cast<const char*>(data), static_cast<std::size_t>(count)};
    }
    // Only NULL is refused. SQLite converts other values, so the text '12abc' reads as 12 and
    // 'abc' as 0.
    static std::optional<std::int64_t> integer(sqlite3_stmt* statement, int index) {
        if (type(statement, index) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_int64(statement, index);
    }
    // A stored date: only integer and real values count.
    static std::optional<double> number(sqlite3_stmt* statement, int index) {
        int storage = type(statement, index);
        if (storage != SQLITE_INTEGER && storage != SQLITE_FLOAT)
            return std::nullopt;
        return sqlite3_column_double(statement, index);
    }
    // A blob must be valid UTF-8; text is repaired.
    static std::optional<std::string> string(sqlite3_stmt* statement, int index) {
        int storage = type(statement, index);
        if (storage == SQLITE_NULL)
            return std::nullopt;
        if (storage == SQLITE_BLOB) {
            std::string_view data = bytes(statement, index, true);
            if (!Utf8::isValid(data))
                return std::nullopt;
            return std::string(data);
        }
        // Numbers come this way too: SQLite renders a stored 42 as "42".
        return Utf8::repaired(bytes(statement, index, false));
    }
    // Differs from string() for blobs: invalid UTF-8 is repaired instead of making the value
    // disappear.
    static std::optional<std::string> repairedString(sqlite3_stmt* statement, int index) {
        int storage = type(statement, index);
        if (storage == SQLITE_NULL)
            return std::nullopt;
        return Utf8::repaired(bytes(statement, index, storage == SQLITE_BLOB));
    }
    static std::span<const std::uint8_t> blob(sqlite3_stmt* statement, int index) {
        std::string_view data = bytes(statement, index, true);
        return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
    }

    int rowID_, guid_, text_, body_, bodySize_, bodyPresent_, history_, historySize_, date_,
        dateRead_, dateDelivered_, dateEdited_, dateRetracted_, isFromMe_, service_, handle_,
        threadOriginator_, associatedGUID_, associatedType_, associatedEmoji_, itemType_,
        groupActionType_, groupTitle_, otherHandle_, destinationCallerID_, account_;
};

} // namespace

// The text is settled first, since the body is consulted only when it is empty, and the edit
// history comes after it because it is compared with the final text.
MessagesDatabase::MessageRecord MessageRowReader::decode(sqlite3_stmt* statement,
                                                         std::int64_t rowID) const {
    constexpr std::int64_t limit = MessagesDatabase::maxBlobBytes;
    MessagesDatabase::MessageRecord record;
    record.rowID = rowID;
    auto bodySize = integer(statement, bodySize_);
    auto historySize = integer(statement, historySize_);
    // The size column is filled even when the guard has withheld the value, which is how an
    // oversized blob is noticed although its bytes never arrive.
    bool bodyTooLarge = bodySize && *bodySize > limit;
    bool historyTooLarge = historySize && *historySize > limit;
    // False also for a body the query held back, so on its own this does not prove that no body is
    // stored.
    bool bodyPresent = type(statement, body_) != SQLITE_NULL;
    // When the query supplies this column it overrides the other evidence: it is 1 even for a body
    // left out because the stored text was enough.
    auto bodyHasBytesColumn = integer(statement, bodyPresent_);
    // The body's bytes are looked at only when they are needed; its size column says whether a
    // stored blob is empty.
    bool bodyHasBytes =
        bodyHasBytesColumn
            ? *bodyHasBytesColumn != 0
            : bodyPresent && (bodySize ? *bodySize > 0 : !blob(statement, body_).empty());

    bool undecodable = false;
    if (auto text = string(statement, text_)) {
        // These bytes are U+FFFC, the character the query tests as char(65532). The two tests must
        // agree, or a row could need its body here without the query having selected it.
        if (text->find("\xEF\xBF\xBC") == std::string::npos)
            record.text = std::move(*text);
        else
            record.text = AttributedBodyDecoder::cleanMessageText(*text);
    }
    // Tested after cleaning, so a text of which nothing remains still falls back to the body.
    // Stored text that is not empty wins over the body.
    if (record.text.empty() && bodyHasBytes) {
        auto body = blob(statement, body_);
        if (auto decoded = AttributedBodyDecoder::messageText(body)) {
            record.text = std::move(*decoded);
        } else if (auto recovered = AttributedBodyDecoder::recoveredMessageText(body)) {
            record.text = std::move(*recovered);
            // Marks text obtained by the second decoder, so callers can tell it from a regular
            // decode.
            record.bodyRecovered = true;
        } else {
            undecodable = true;
        }
    }

    record.date = AppleTimestamp::date(number(statement, date_));
    record.dateRead = AppleTimestamp::dateIgnoringZero(number(statement, dateRead_));
    record.dateDelivered = AppleTimestamp::dateIgnoringZero(number(statement, dateDelivered_));
    record.dateEdited = AppleTimestamp::dateIgnoringZero(number(statement, dateEdited_));
    record.dateRetracted = AppleTimestamp::dateIgnoringZero(number(statement, dateRetracted_));

    record.guid = string(statement, guid_);
    // A NULL or missing column counts as a message from someone else.
    record.isFromOwner = integer(statement, isFromMe_).value_or(0) != 0;
    record.service = string(statement, service_);
    record.handle = MessagesDetail::handleOrNone(string(statement, handle_));
    record.threadOriginatorGUID = string(statement, threadOriginator_);
    // The size test is needed where the presence column is missing: an oversized body then arrives
    // as NULL and would look like no body at all.
    record.hasAttributedBody = bodyHasBytes || bodyTooLarge;
    record.associatedMessageGUID = string(statement, associatedGUID_);
    record.associatedMessageType = integer(statement, associatedType_).value_or(0);
    record.associatedMessageEmoji = string(statement, associatedEmoji_);
    record.itemType = integer(statement, itemType_).value_or(0);
    record.groupActionType = integer(statement, groupActionType_).value_or(0);
    record.groupTitle = repairedString(statement, groupTitle_);
    record.otherHandle = MessagesDetail::handleOrNone(string(statement, otherHandle_));
    record.ownerHandle =
        MessagesDatabase::normalizeOwnerHandle(string(statement, destinationCallerID_));
    // The account is used only when the destination caller ID gives no usable handle.
    if (!record.ownerHandle)
        record.ownerHandle = MessagesDatabase::normalizeOwnerHandle(string(statement, account_));
    // An oversized history is NULL here and leaves the list empty; historyTooLarge reports it
    // below.
    if (type(statement, history_) != SQLITE_NULL) {
        if (auto history = blob(statement, history_); !history.empty())
            record.previousVersions =
                MessagesDatabase::editHistoryFromSummaryInfo(history, record.text);
    }
    // An oversized body matters only when there is no text. With the text "Hi" and a body over the
    // limit this stays false.
    record.bodyUndecodable = undecodable || (record.text.empty() && bodyTooLarge);
    // An oversized history sets this even when the text is complete, because earlier versions are
    // then missing from the record.
    record.oversizedData = (record.text.empty() && bodyTooLarge) || historyTooLarge;
    return record;
}

// Finds repeats through the caller's set and so works for rows in any order, unlike
// forEachMessage, which relies on sorted rows. The ROWID is recorded before decoding, and
// attachments are not filled in. The columns are looked up again for each row.
std::optional<MessagesDatabase::MessageRecord>
MessagesDatabase::decodeMessageRow(const SQLiteRow& row,
                                   std::unordered_set<std::int64_t>& seenRowIDs) {
    MessageRowReader columns(row);
    auto rowID = columns.rowID(row.statement());
    if (!rowID || !seenRowIDs.insert(*rowID).second)
        return std::nullopt;
    return columns.decode(row.statement(), *rowID);
}

// Orders keys by number, so "2" comes before "10", which a byte comparison would reverse. Keys
// that are not numbers take the largest value and go last, ordered by their bytes.
bool MessagesDatabase::editKeyPrecedes(std::string_view lhs, std::string_view rhs) {
    constexpr auto notANumber = std::numeric_limits<std::int64_t>::max();
    std::int64_t left = MessagesDetail::decimalInteger(lhs).value_or(notANumber);
    std::int64_t right = MessagesDetail::decimalInteger(rhs).value_or(notANumber);
    if (left != right)
        return left < right;
    return lhs < rhs;
}

// Unreadable input gives an empty list and no error, so the caller cannot tell it from a message
// without edits.
std::vector<MessageVersion>
MessagesDatabase::editHistoryFromSummaryInfo(std::span<const std::uint8_t> bytes,
                                             std::string_view currentText) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(maxBlobBytes))
        return {};
    const auto parsed = PropertyList::parse(bytes, editHistoryLimits);
    if (!parsed)
        return {};
    const PropertyListValue parts = parsed->root()["ec"];
    if (!parts.isDictionary())
        return {};

    // Sorting makes the order of the versions independent of the order in which the dictionary
    // lists its parts.
    auto keyed = parts.dictionaryEntries();
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& lhs, const auto& rhs) {
        return editKeyPrecedes(lhs.first, rhs.first);
    });

    std::vector<MessageVersion> versions;
    for (const auto& [key, list] : keyed) {
        // A malformed part is left out alone; the other parts still contribute.
        if (!isListOfDictionaries(list))
            continue;
        // Each part is gathered separately so that the check below sees that part's own last
        // version. With "Helo" then "Hello" and a current text of "Hello", only "Helo" is kept.
        std::vector<MessageVersion> part;
        const std::size_t count = list.arraySize();
        for (std::size_t i = 0; i < count; ++i) {
            if (auto version = decodeEditEntry(list.arrayItem(i)))
                part.push_back(std::move(*version));
        }
        // The last version is the text the message shows now.
        if (!part.empty() && part.back().text == currentText)
            part.pop_back();
        std::move(part.begin(), part.end(), std::back_inserter(versions));
    }
    return versions;
}

// The pair of message and attachment is the key: a message joined to the chat twice yields each
// attachment once, while an attachment shared by two messages stays with both. Rows lacking either
// ID are skipped.
void MessagesDatabase::decodeAttachmentRow(const SQLiteRow& row, PairSet& seen,
                                           AttachmentMap& map) {
    auto message = row.int64("message_id");
    auto rowID = row.int64("rowid");
    if (!message || !rowID || !seen.insert(Pair{*message, *rowID}).second)
        return;
    AttachmentRecord record;
    record.rowID = *rowID;
    record.guid = row.string("guid");
    record.storedPath = row.string("filename");
    record.mimeType = row.string("mime_type");
    record.totalBytes = row.int64("total_bytes");
    record.transferName = row.string("transfer_name");
    // Appending keeps the query's order, so a message's attachments follow the rows of the join
    // table.
    map[*message].push_back(std::move(record));
}

Expected<MessagesDatabase::AttachmentMap, SQLiteReaderError>
MessagesDatabase::attachments(std::int64_t chatRowID, std::stop_token stop) {
    for (std::string_view table : {"attachment", "message_attachment_join"}) {
        auto exists = reader_->tableExists(table, stop);
        // Cancellation must reach the caller. Another failure of this check is treated like a
        // missing table and gives no attachments, so the messages can still be read.
        if (!exists && exists.error().isCancellation())
            return Unexpected(std::move(exists).error());
        if (!exists || !*exists)
            return AttachmentMap{};
    }
    VELLUMARK_TRY_ASSIGN(auto joinColumns, reader_->columns("message_attachment_join", stop));
    if (!joinColumns.contains("message_id") || !joinColumns.contains("attachment_id"))
        return AttachmentMap{};

    std::string sql = "SELECT maj.message_id AS message_id, a.ROWID AS rowid, ";
    std::vector<std::string_view> columns{"guid", "filename", "mime_type", "total_bytes",
                                          "transfer_name"};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        auto item = reader_->columnExpression(columns[i], "attachment", "a", std::nullopt, stop);
        if (!item)
            return Unexpected(std::move(item).error());
        // The first item gets no separator because the SQL so far already ends in a comma. The
        // line breaks before the third item, mime_type.
        if (i > 0)
            sql += i == 2 ? itemSeparator : std::string_view(", ");
        sql += *item;
    }
    // Uses chat_message_join without checking for it; forEachMessage does that before it calls
    // this method.
    sql += "\nFROM message_attachment_join maj\nJOIN attachment a ON a.ROWID = maj.attachment_id"
           "\nJOIN chat_message_join cmj ON cmj.message_id = maj.message_id\nWHERE cmj.chat_id = "
           "?\nORDER BY maj.message_id, maj.rowid";

    AttachmentMap map;
    PairSet seen;
    auto ran = reader_->forEachRow(
        sql, {SQLiteValue::integer(chatRowID)},
        [&](const SQLiteRow& row) { decodeAttachmentRow(row, seen, map); }, stop);
    if (!ran)
        return Unexpected(std::move(ran).error());
    return map;
}

// A column the table lacks is selected as NULL under its usual alias, so the reader finds the same
// names whatever the schema. The only parameter to bind is the chat's ROWID.
Expected<std::string, SQLiteReaderError> MessagesDatabase::messagesQuery(std::stop_token stop) {
    auto fail = [](SQLiteReaderError error) -> Expected<std::string, SQLiteReaderError> {
        return Unexpected(std::move(error));
    };
    auto messageColumns = reader_->columns("message", stop);
    if (!messageColumns)
        return fail(std::move(messageColumns).error());

    // Becomes true only if the handle table, message.handle_id and handle.id all exist. Otherwise
    // the sender is NULL and the query still runs.
    bool senderJoin = false;
    auto hasHandles = reader_->tableExists("handle", stop);
    if (!hasHandles && hasHandles.error().isCancellation())
        return fail(std::move(hasHandles).error());
    if (hasHandles && *hasHandles && messageColumns->contains("handle_id")) {
        auto handleColumns = reader_->columns("handle", stop);
        if (!handleColumns)
            return fail(std::move(handleColumns).error());
        senderJoin = handleColumns->contains("id");
    }
    bool memberJoin = senderJoin && messageColumns->contains("other_handle");

    auto plain = [&](std::string_view column) -> std::string {
        std::string lowered = Casing::asciiLowercased(column);
        if (messageColumns->contains(lowered))
            return "m." + std::string(column) + " AS " + std::string(column);
        return "NULL AS " + std::string(column);
    };
    auto guarded = [&](std::string_view column) {
        return guardedBlobColumn(column, *messageColumns);
    };
    const std::string sep(itemSeparator);

    // A body is needed only for a row whose stored text is missing, empty or holds attachment
    // placeholders; sorting the other rows' bodies would only cost time. Whether a body with
    // bytes exists travels in a column of its own.
    std::string body = guarded("attributedBody");
    // The condition goes into the value's CASE only, so the size still reports an oversized body.
    // With the text 'Hi' the body is NULL; with '' it is delivered. For a NULL text the typeof
    // test is false, which makes the whole AND false and its NOT true, so the body is delivered as
    // well.
    if (messageColumns->contains("text") && messageColumns->contains("attributedbody")) {
        body.replace(body.find(" THEN m.attributedBody END"), 0,
                     " AND NOT (typeof(m.text) = 'text' AND m.text <> '' AND instr(m.text, "
                     "char(65532)) = 0)");
        // The cast makes length() count bytes whatever the stored type. A NULL body makes the
        // comparison NULL, which falls to ELSE and gives 0.
        body += ", CASE WHEN length(CAST(m.attributedBody AS BLOB)) > 0 THEN 1 ELSE 0 END AS "
                "attributedBody_present";
    }
    std::string sql = "SELECT m.ROWID AS rowid, ";
    sql += plain("guid") + ", " + plain("text") + ", " + body + ", " + plain("date") + sep;
    sql += plain("date_read") + ", " + plain("date_delivered") + ", " + plain("date_edited") +
           ", " + plain("date_retracted") + sep;
    sql += plain("is_from_me") + ", " + plain("service") + ", " + plain("thread_originator_guid") +
           sep;
    sql += plain("associated_message_guid") + ", " + plain("associated_message_type") + ", " +
           plain("associated_message_emoji") + sep;
    sql += plain("item_type") + ", " + plain("destination_caller_id") + ", " + plain("account") +
           ", " + guarded("message_summary_info") + sep;
    sql += plain("group_title") + ", " + plain("group_action_type") + sep;
    sql += senderJoin ? "h.id" : "NULL";
    sql += " AS handle, ";
    sql += memberJoin ? "oh.id" : "NULL";
    sql += " AS other_handle_id\nFROM chat_message_join cmj\nJOIN message m ON m.ROWID = "
           "cmj.message_id\n";
    // A left join keeps messages whose handle_id matches no handle; an inner join would drop them
    // from the chat.
    if (senderJoin)
        sql += "LEFT JOIN handle h ON h.ROWID = m.handle_id";
    sql += "\n";
    if (memberJoin)
        sql += "LEFT JOIN handle oh ON oh.ROWID = m.other_handle";
    // SQLite sorts NULL dates first, and ROWID settles equal dates, so repeats stay adjacent there
    // too. Another order would break the repeat check in forEachMessage.
    sql += "\nWHERE cmj.chat_id = ?\nORDER BY m.date, m.ROWID";
    return sql;
}

// A database without either table counts as a chat with no messages: the call succeeds and the
// body is never run. Here a failed table check is an error, whatever its kind.
Expected<void, SQLiteReaderError> MessagesDatabase::forEachMessage(std::int64_t chatRowID,
                                                                   const MessageBody& body,
                                                                   std::stop_token stop) {
    for (std::string_view table : {"message", "chat_message_join"}) {
        VELLUMARK_TRY_ASSIGN(auto exists, reader_->tableExists(table, stop));
        if (!exists)
            return {};
    }
    auto sql = messagesQuery(stop);
    if (!sql)
        return Unexpected(std::move(sql).error());

    // Read first so that each record leaves the statement complete; the result is the same as
    // joining the two lists afterwards.
    auto attachmentMap = attachments(chatRowID, stop);
    if (!attachmentMap)
        return Unexpected(std::move(attachmentMap).error());

    // The statement orders by date and ROWID, so the rows of a message joined to the chat more
    // than once come one after another: comparing with the previous ROWID finds every repeat
    // without a set of all of them.
    std::optional<std::int64_t> previousRowID;
    std::optional<MessageRowReader> columns;
    return reader_->forEachRow(
        *sql, {SQLiteValue::integer(chatRowID)},
        [&](const SQLiteRow& row) {
            // The column lookup needs a row, so the reader is made on the first one and reused for
            // the rest.
            if (!columns)
                columns.emplace(row);
            auto rowID = columns->rowID(row.statement());
            if (!rowID || rowID == previousRowID)
                return true;
            previousRowID = rowID;
            MessageRecord record = columns->decode(row.statement(), *rowID);
            // The list can be moved out of the map because each message is decoded once; a
            // repeated row would find it empty.
            if (auto found = attachmentMap->find(record.rowID); found != attachmentMap->end())
                record.attachments = std::move(found->second);
            return body(std::move(record));
        },
        stop);
}

// Holds the whole chat in memory. If the run fails partway, the records gathered so far are
// dropped and only the error is returned.
Expected<std::vector<MessagesDatabase::MessageRecord>, SQLiteReaderError>
MessagesDatabase::messages(std::int64_t chatRowID, std::stop_token stop) {
    std::vector<MessageRecord> records;
    auto ran = forEachMessage(
        chatRowID,
        [&](MessageRecord&& record) {
            records.push_back(std::move(record));
            return true;
        },
        std::move(stop));
    if (!ran)
        return Unexpected(std::move(ran).error());
    return records;
}

// Counts join rows, not distinct messages: three rows for two messages give 3, while messages()
// returns at most 2 records. A failure, cancellation included, gives no value instead of an error.
std::optional<std::int64_t> MessagesDatabase::joinedRowCount(std::int64_t chatRowID,
                                                             std::stop_token stop) {
    auto count =
        reader_->intColumnN("SELECT count(*) AS n FROM chat_message_join WHERE chat_id = ?",
                            {SQLiteValue::integer(chatRowID)}, std::move(stop));
    if (!count)
        return std::nullopt;
    return *count;
}

} // namespace vellumark
