// Opening and checking a Messages database, the notes about its schema, the owner's handle
// and the values derived from its records.
#include "core/messages/messages_database.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

#include "core/base/casing.h"
#include "core/base/nfc.h"
#include "core/base/text_join.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf8.h"
#include "core/messages/detail/messages_detail.h"
#include "core/model/handle_identity.h"
#include "core/storage/safe_file.h"

namespace vellumark {

using Casing::asciiLowercased;
using TextParts::joined;

// Opens a Messages database, turns away files without its core tables, and derives values from
// what it holds: a warning about views, the message count, the owner's handle and the parts of a
// reaction reference. Both ways of opening pass through openedOrRefused, which tells denied access
// from other failures, and then through fromReader, which validates the schema before the database
// is handed out. MessagesOpenError wraps the errors of both stages, and its kind says which stored
// part counts. Once the database is open, the probes treat a failed query as no answer and report
// only cancellation as an error. The handle and reaction parsers work on strings alone.
MessagesDatabaseError MessagesDatabaseError::notAMessagesDatabase(std::string detail) {
    return {Kind::notAMessagesDatabase, std::move(detail)};
}

std::string description(const MessagesDatabaseError& error) {
    return "Not a readable Messages database: " + error.detail;
}

// Only the part that belongs to the kind is filled; the schema error keeps its default value and
// must not be read for this kind.
MessagesOpenError MessagesOpenError::fromDatabase(SQLiteReaderError error) {
    MessagesOpenError made;
    made.kind = Kind::database;
    made.database = std::move(error);
    return made;
}

MessagesOpenError MessagesOpenError::fromSchema(MessagesDatabaseError error) {
    MessagesOpenError made;
    made.kind = Kind::notAMessagesDatabase;
    made.schema = std::move(error);
    return made;
}

// Keeps the reader's original error, so the description is still the reader's text and only the
// kind tells that access was denied.
MessagesOpenError MessagesOpenError::accessDeniedBy(SQLiteReaderError error) {
    MessagesOpenError made;
    made.kind = Kind::accessDenied;
    made.database = std::move(error);
    return made;
}

std::string description(const MessagesOpenError& error) {
    if (error.kind == MessagesOpenError::Kind::notAMessagesDatabase)
        return description(error.schema);
    // Serves both remaining kinds, since a failed and a denied opening store their error in the
    // same field.
    return description(error.database);
}

namespace {

// Unlike isHandlePadding, this set does not include NUL. The run from U+2000 to U+200A is tested
// as a range in the default branch.
bool isTrimmedScalar(char32_t scalar) {
    switch (scalar) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
        return true;
    default:
        return scalar >= U'\u2000' && scalar <= U'\u200A';
    }
}

// Whitespace and line breaks removed at both ends.
std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        auto decoded = Utf8::decode(text, begin);
        if (!isTrimmedScalar(decoded.scalar))
            break;
        begin += decoded.byteLength;
    }
    // Walk forward to find the last scalar that is kept; UTF-8 cannot be read backwards safely
    // when it may be invalid.
    std::size_t lastKeptEnd = begin;
    // For "a b  " the kept end moves to 1 after "a", stays there over the space, moves to 3 after
    // "b" and ignores the two spaces at the end, which gives "a b". If the first loop consumed
    // everything, this one does not run and the result is empty.
    for (std::size_t offset = begin; offset < end;) {
        auto decoded = Utf8::decode(text, offset);
        offset += decoded.byteLength;
        if (!isTrimmedScalar(decoded.scalar))
            lastKeptEnd = offset;
    }
    return text.substr(begin, lastKeptEnd - begin);
}

// Counts decoded characters, not bytes: an "é" stored in two bytes counts once. The loop ends only
// because each decoding step moves forward by at least one byte.
std::size_t scalarCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size(); ++count)
        offset += Utf8::decode(text, offset).byteLength;
    return count;
}

// What an optional probe gives when it fails: nothing, unless the failure is cancellation, which
// is passed on.
template <class T> Expected<T, SQLiteReaderError> orNothing(SQLiteReaderError error) {
    // For an optional T the value returned on failure is an empty optional, so the caller sees
    // "unknown" and not an error.
    if (error.isCancellation())
        return Unexpected(std::move(error));
    return T{};
}

// Any overflow is answered with the largest value, which is right only when both operands are not
// negative. ownerHandle keeps to this by leaving out negative counts before it adds.
std::int64_t saturatingAdd(std::int64_t lhs, std::int64_t rhs) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(lhs, rhs, &sum))
        return std::numeric_limits<std::int64_t>::max();
    return sum;
}

// The system refuses us the file or a folder on its way: the user has to grant access.
bool isRefused(const std::filesystem::path& url) {
    if (SafeFile::classify(url) == SafeFile::PathKind::permissionDenied)
        return true;
    // Opened only to see whether the system allows it. O_NONBLOCK keeps the probe from waiting on
    // a pipe without a writer, and O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    int fd = ::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // errno still belongs to the failed open above; another system call in between could overwrite
    // it.
    return errno == EACCES || errno == EPERM;
}

Expected<std::shared_ptr<MessagesDatabase>, MessagesOpenError>
openedOrRefused(Expected<std::shared_ptr<SQLiteReader>, SQLiteReaderError> reader,
                const std::filesystem::path& url, std::stop_token stop) {
    if (!reader) {
        // Access is examined only after a failure, so a file that opens costs no extra probe.
        // Cancellation is ruled out first because it says nothing about access.
        if (!reader.error().isCancellation() && isRefused(url))
            return Unexpected(MessagesOpenError::accessDeniedBy(std::move(reader).error()));
        return Unexpected(MessagesOpenError::fromDatabase(std::move(reader).error()));
    }
    return MessagesDatabase::fromReader(std::move(*reader), std::move(stop));
}

} // namespace

namespace MessagesDetail {

bool isHandlePadding(char32_t scalar) {
    // NUL is tested separately because it is not a white space character in Unicode.
    return scalar == 0 || Unicode::isWhiteSpace(scalar);
}

// Trimming only decides whether anything is left. The handle itself is returned as stored, with
// any padding around it.
std::optional<std::string> handleOrNone(std::optional<std::string> handle) {
    if (!handle || Unicode::trimScalars(*handle, isHandlePadding).empty())
        return std::nullopt;
    return handle;
}

std::optional<std::int64_t> decimalInteger(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone sign and text such as "12a" are refused here. from_chars alone would read the 12 and
    // stop at the letter without reporting an error.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Read as an unsigned magnitude with the sign applied afterwards, because the smallest 64-bit
    // integer has a magnitude one greater than the largest.
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > largest)
            return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    // "-9223372036854775808" has the magnitude largest + 1. Converting that to a signed value and
    // negating it would not work, so the limit is returned directly; a magnitude one higher is
    // refused.
    if (magnitude > largest + 1)
        return std::nullopt;
    return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
}

} // namespace MessagesDetail

// validateSchema also uses the size of this list: as many missing tables as there are entries
// means that none of them was found.
const std::vector<std::string>& MessagesDatabase::requiredTables() {
    static const std::vector<std::string> tables{"message", "chat", "chat_message_join"};
    return tables;
}

// The names must be in lower case, because viewWarning compares them with lowercased view names.
// Opening does not depend on these tables.
const std::vector<std::string>& MessagesDatabase::tablesCheckedForViews() {
    static const std::vector<std::string> tables{"handle", "chat_handle_join", "attachment",
                                                 "message_attachment_join"};
    return tables;
}

Expected<std::shared_ptr<MessagesDatabase>, MessagesOpenError>
MessagesDatabase::initCopying(const std::filesystem::path& url, std::stop_token stop) {
    // stop is copied into both calls. The order in which arguments are evaluated is unspecified,
    // so moving it into one could leave the other with an empty token.
    return openedOrRefused(SQLiteReader::initCopying(url, 3, {}, stop), url, stop);
}

Expected<std::shared_ptr<MessagesDatabase>, MessagesOpenError>
MessagesDatabase::initInPlace(const std::filesystem::path& url, std::stop_token stop) {
    return openedOrRefused(SQLiteReader::initInPlace(url, stop), url, stop);
}

// Takes charge of the reader: when the schema check, the mapping step or a late stop request ends
// the opening, the reader is closed before the error is returned.
Expected<std::shared_ptr<MessagesDatabase>, MessagesOpenError>
MessagesDatabase::fromReader(std::shared_ptr<SQLiteReader> reader, std::stop_token stop) {
    auto database = std::make_shared<MessagesDatabase>(std::move(reader));
    VELLUMARK_TRY(database->validateSchema(stop));
    // The file is a private copy nobody else changes, so mapping it is safe; whole-table
    // passes (summaries, owner handle) then read pages without a copy each. Mapping only saves
    // copies, so a refusal changes no answer; cancellation still ends the opening.
    auto mapped = database->reader_->forEachRow(
        "PRAGMA mmap_size = 268435456", {}, [](const SQLiteRow&) {}, stop);
    // Short statements can finish before SQLite asks whether to stop: a database opened under a
    // cancelled task is not reported as opened.
    if ((!mapped && mapped.error().isCancellation()) || stop.stop_requested()) {
        // validateSchema closes the reader only for its own failures, so this later exit has to do
        // it too.
        database->reader_->close();
        return Unexpected(MessagesOpenError(SQLiteReaderError::cancelled()));
    }
    return database;
}

// Both local helpers close the reader before they build the error, so each failing path must
// return through one of them.
Expected<void, MessagesOpenError> MessagesDatabase::validateSchema(std::stop_token stop) {
    auto refuse = [&](std::string detail) -> Expected<void, MessagesOpenError> {
        reader_->close();
        return Unexpected(
            MessagesOpenError::fromSchema(MessagesDatabaseError::notAMessagesDatabase(detail)));
    };
    auto cancelled = [&](SQLiteReaderError error) -> Expected<void, MessagesOpenError> {
        reader_->close();
        return Unexpected(MessagesOpenError(std::move(error)));
    };
    auto missing = reader_->missingTables(requiredTables(), stop);
    if (!missing) {
        if (missing.error().isCancellation())
            return cancelled(std::move(missing).error());
        return refuse("the database structure could not be read");
    }
    // With all required tables absent, a second query tells an empty database from a foreign one.
    // If the file holds just a table named "notes", control falls through to the message that
    // lists the missing tables.
    if (missing->size() == requiredTables().size()) {
        // A file with tables of its own is some other program's database, not an empty one.
        auto hasTables =
            reader_->hasRows("SELECT 1 FROM sqlite_master WHERE type = 'table' LIMIT 1", {}, stop);
        if (!hasTables && hasTables.error().isCancellation())
            return cancelled(std::move(hasTables).error());
        // A failed look at the table list is reported in the same way as a list without tables.
        if (!hasTables || !*hasTables)
            return refuse("the database is empty");
    }
    if (!missing->empty())
        return refuse("the table(s) " + joined(*missing, ", ") + " are missing");
    return {};
}

Expected<std::optional<std::string>, SQLiteReaderError>
MessagesDatabase::viewWarning(std::stop_token stop) {
    std::vector<std::string> views;
    auto ran = reader_->forEachRow(
        "SELECT name FROM sqlite_master WHERE type = 'view'", {},
        [&](const SQLiteRow& row) {
            // Lowercased because SQLite treats names without regard to ASCII case but stores them
            // as they were written.
            if (auto name = row.string("name"))
                views.push_back(Casing::asciiLowercased(*name));
        },
        stop);
    if (!ran)
        return orNothing<std::optional<std::string>>(std::move(ran).error());

    std::vector<std::string> listed;
    for (const std::string& table : tablesCheckedForViews()) {
        if (std::find(views.begin(), views.end(), table) == views.end())
            continue;
        // A real table of that name takes the entry off the list. NOCASE is needed because
        // sqlite_master keeps the original spelling, while the bound name is in lower case.
        auto isTable = reader_->hasRows(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
            {SQLiteValue::text(table)}, stop);
        if (!isTable && isTable.error().isCancellation())
            return Unexpected(std::move(isTable).error());
        // A check that failed is treated like a missing table, so in doubt the warning is given.
        if (!isTable || !*isTable)
            listed.push_back(table);
    }
    if (listed.empty())
        return std::nullopt;
    return "the database has a view in place of the table(s) " + joined(listed, ", ") +
           ", which Vellumark does not read; senders, members or attachments may be missing and "
           "conversations may be split";
}

Expected<std::optional<std::int64_t>, SQLiteReaderError>
MessagesDatabase::messageCount(std::stop_token stop) {
    auto count = reader_->intColumnN("SELECT count(*) AS n FROM message", {}, std::move(stop));
    // A failed count gives none and not 0, so an unknown number is not mistaken for an empty
    // table.
    if (!count)
        return orNothing<std::optional<std::int64_t>>(std::move(count).error());
    return *count;
}

Expected<std::optional<std::string>, SQLiteReaderError>
MessagesDatabase::ownerHandle(std::stop_token stop) {
    auto hasMessages = reader_->tableExists("message", stop);
    if (!hasMessages)
        return orNothing<std::optional<std::string>>(std::move(hasMessages).error());
    if (!*hasMessages)
        return std::nullopt;
    auto columns = reader_->columns("message", stop);
    if (!columns)
        return orNothing<std::optional<std::string>>(std::move(columns).error());

    // Keyed by the NFC form: an address written once composed and once decomposed is one
    // handle, named by the spelling met first.
    struct Tally {
        std::string text;
        std::int64_t count = 0;
    };
    std::map<std::string, Tally> counts;
    // The order is a preference. The second column is read only if the first yielded no usable
    // handle, so the counts of the two are never mixed.
    for (std::string_view column : {"destination_caller_id", "account"}) {
        if (!columns->contains(std::string(column)))
            continue;
        std::string sql =
            "SELECT " + std::string(column) + " AS value, COUNT(*) AS n FROM message ";
        // Where the table can tell sent messages from received ones, only the sent ones count;
        // without that column all rows do.
        if (columns->contains("is_from_me"))
            sql += "WHERE is_from_me = 1";
        // SQLite groups by the raw value, so spellings that differ only in prefix or padding still
        // arrive as separate rows and are merged below.
        sql += " GROUP BY " + std::string(column);
        // A failing query keeps what was counted before it; cancellation ends the search.
        auto ran = reader_->forEachRow(
            sql, {},
            [&](const SQLiteRow& row) {
                auto handle = normalizeOwnerHandle(row.string("value"));
                if (!handle)
                    return;
                std::string key = Nfc::normalized(*handle);
                auto [entry, added] = counts.try_emplace(std::move(key));
                // The key was built from the handle above, so the handle can be moved now. Later
                // spellings of the same key only add to the count.
                if (added)
                    entry->second.text = std::move(*handle);
                if (auto n = row.int64("n"); n && *n >= 0)
                    entry->second.count = saturatingAdd(entry->second.count, *n);
            },
            stop);
        if (!ran && ran.error().isCancellation())
            return Unexpected(std::move(ran).error());
        if (!counts.empty())
            break;
    }
    if (counts.empty())
        return std::nullopt;

    // Holds pointers into counts, not copies, so the map must stay unchanged until the chosen text
    // has been copied out.
    struct Candidate {
        bool phoneLike;
        std::int64_t count;
        const std::string* normalized;
        const std::string* text;
    };
    std::vector<Candidate> candidates;
    for (const auto& [normalized, tally] : counts) {
        candidates.push_back({HandleIdentity::isPhoneLike(HandleIdentity::canonical(tally.text)),
                              tally.count, &normalized, &tally.text});
    }
    // Phone numbers first, then the most used, then the smallest text; NFC bytes compare in
    // scalar order.
    auto best = std::min_element(
        candidates.begin(), candidates.end(), [](const Candidate& lhs, const Candidate& rhs) {
            // The smallest tuple wins, hence the inverted parts: false sorts before true, so phone
            // numbers lead, and a negated count puts the larger one first. A phone number used 2
            // times beats an address used 50 times; between two phone numbers, 9 uses beat 2.
            // Negation cannot overflow because counts are never negative.
            return std::tuple(!lhs.phoneLike, -lhs.count, std::string_view(*lhs.normalized)) <
                   std::tuple(!rhs.phoneLike, -rhs.count, std::string_view(*rhs.normalized));
        });
    // counts was found not to be empty, so there is a candidate to dereference. The return copies
    // its text before the map is destroyed.
    return *best->text;
}

std::optional<std::string>
MessagesDatabase::normalizeOwnerHandle(std::optional<std::string_view> value) {
    if (!value)
        return std::nullopt;
    std::string_view text = trimmed(*value);
    if (text.empty())
        return std::nullopt;
    auto hasScheme = [](std::string_view candidate, bool phoneToo) {
        if (candidate.size() < 2 || candidate[1] != ':')
            return false;
        char letter = candidate[0];
        return letter == 'e' || letter == 'E' || (phoneToo && (letter == 'p' || letter == 'P'));
    };
    // The minimum of three characters means that something must follow the prefix, so a bare "e:"
    // is not cut to nothing here but reaches the next test whole.
    if (hasScheme(text, true) && scalarCount(text) >= 3)
        text.remove_prefix(2);
    // Tested after the prefix is gone, so "e:0" is refused just as "0" is.
    if (text.empty() || (text.size() == 2 && hasScheme(text, false)) || text == "0")
        return std::nullopt;
    return std::string(text);
}

bool MessagesDatabase::ChatRecord::isGroup() const {
    // A stored style decides alone, even against the name and the members. Only without one does a
    // non-empty display name or a second handle make the chat a group.
    if (style)
        return *style == groupChatStyle;
    return (displayName && !displayName->empty()) || handles.size() >= 2;
}

// Cuts the prefix off a stored reference: "bp:ABC" and "p:1/ABC" both give "ABC". Text without a
// known prefix, or with "p:" but no slash, is returned unchanged.
std::optional<std::string>
MessagesDatabase::reactionTargetGUID(std::optional<std::string_view> stored) {
    if (!stored)
        return std::nullopt;
    std::string_view text = *stored;
    if (text.starts_with("bp:"))
        return std::string(text.substr(3));
    if (text.starts_with("p:")) {
        if (auto slash = text.find('/'); slash != std::string_view::npos)
            return std::string(text.substr(slash + 1));
    }
    return std::string(text);
}

// For "p:2/ABC" the slash is at position 3, so one character is read from position 2 and the
// result is 2. A reference that is absent, of another form, not a number or out of range gives 0,
// which a caller cannot tell from a real part 0.
std::int64_t MessagesDatabase::reactionPartIndex(std::optional<std::string_view> stored) {
    if (!stored || !stored->starts_with("p:"))
        return 0;
    auto slash = stored->find('/');
    if (slash == std::string_view::npos)
        return 0;
    // The length cannot wrap below zero, since the prefix fills the first two positions and the
    // slash comes at 2 or later. "p:/ABC" gives empty text, which decimalInteger refuses.
    auto part = MessagesDetail::decimalInteger(stored->substr(2, slash - 2));
    if (!part || *part < 0 || *part > largestPartIndex)
        return 0;
    return *part;
}

bool MessagesDatabase::MessageRecord::isReaction() const {
    // Both ends of the range belong to it.
    return associatedMessageType >= firstReactionType && associatedMessageType <= lastReactionType;
}

std::optional<std::string> MessagesDatabase::MessageRecord::reactionTargetGUID() const {
    return MessagesDatabase::reactionTargetGUID(associatedMessageGUID);
}

std::int64_t MessagesDatabase::MessageRecord::reactionPartIndex() const {
    return MessagesDatabase::reactionPartIndex(associatedMessageGUID);
}

// A retraction date settles it. Otherwise an edit date counts as unsending only when nothing is
// left: no text, no attributed body and no attachment. An empty message without an edit date is
// not unsent.
bool MessagesDatabase::MessageRecord::isUnsent() const {
    if (dateRetracted)
        return true;
    return dateEdited && text.empty() && !hasAttributedBody && attachments.empty();
}

// Excludes unsent messages, so the two states never overlap: a message with both an edit and a
// retraction date is unsent, not edited.
bool MessagesDatabase::MessageRecord::isEdited() const {
    return dateEdited && !isUnsent();
}

} // namespace vellumark
