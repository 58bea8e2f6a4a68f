// Reading contacts databases without assuming a schema version: names come from ZABCDRECORD,
// numbers and addresses from their own tables, joined by primary key in memory.
#include "core/messages/mac_contacts.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

#include "core/base/casing.h"
#include "core/base/nfc.h"
#include "core/messages/detail/messages_detail.h"
#include "core/messages/messages_handle_normalizer.h"

namespace vellumark {
namespace {

namespace fs = std::filesystem;

// Gathers contact names with the phone numbers and addresses filed under them, and answers which
// names a handle may stand for. load walks the files found by databaseURLs, opens a copy of each
// and lets readRows collect its rows: readNames maps contact keys to names, then readValues
// attaches those names to the values by owner. The constructor files the rows twice, in a map that
// keeps the first name for each normal form and in the index that candidateNames asks. Because the
// first row wins, the order of files, tables and rows is part of the result. Failures other than
// cancellation only shorten the list.
std::string_view trimmedOfSpacesAndTabs(std::string_view text) {
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// The overload with an error code does not throw; a path that cannot be examined counts as absent.
bool fileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// A failed query only reduces what is read; cancellation ends the whole load.
Expected<void, SQLiteReaderError> unlessCancelled(Expected<void, SQLiteReaderError> ran) {
    if (!ran && !ran.error().isCancellation())
        return {};
    return ran;
}

// Any failure but cancellation becomes an empty set, which the callers read as "no such column":
// readNames then selects NULLs and readValues passes over the table.
Expected<SQLiteReader::ColumnSet, SQLiteReaderError>
columnsOf(SQLiteReader& reader, std::string_view table, std::stop_token stop) {
    auto columns = reader.columns(table, std::move(stop));
    if (!columns && !columns.error().isCancellation())
        return SQLiteReader::ColumnSet{};
    return columns;
}

// The prefix "r." has to match the table alias in readNames. A missing ZFIRSTNAME becomes "NULL AS
// ZFIRSTNAME", so the query stays valid and composedName merely finds that part empty.
std::string nameExpression(const SQLiteReader::ColumnSet& columns, std::string_view column) {
    std::string expression = columns.contains(Casing::asciiLowercased(column)) ? "r." : "NULL AS ";
    expression += column;
    if (columns.contains(Casing::asciiLowercased(column))) {
        expression += " AS ";
        expression += column;
    }
    return expression;
}

// Joins the parts that are not blank with one space: " Ann " and "Lee" give "Ann Lee", and a blank
// first name gives "Lee" without a leading space.
std::optional<std::string> composedName(const SQLiteRow& row) {
    std::string name;
    for (std::string_view column : {"zfirstname", "zlastname"}) {
        auto part = row.string(column);
        if (!part)
            continue;
        std::string_view trimmed = trimmedOfSpacesAndTabs(*part);
        if (trimmed.empty())
            continue;
        if (!name.empty())
            name += ' ';
        name += trimmed;
    }
    // The organization stands in only when both name parts are blank, and it is taken untrimmed.
    if (name.empty())
        name = row.string("zorganization").value_or("");
    if (name.empty())
        return std::nullopt;
    return name;
}

// Query failures are ignored: what a query delivered before failing is kept.
Expected<std::unordered_map<std::int64_t, std::string>, SQLiteReaderError>
readNames(SQLiteReader& reader, std::stop_token stop) {
    VELLUMARK_TRY_ASSIGN(auto columns, columnsOf(reader, "ZABCDRECORD", stop));
    // Z_PK is selected without a probe. If it is missing the query fails, the failure is swallowed
    // and the map stays empty.
    std::string sql = "SELECT r.Z_PK AS pk, " + nameExpression(columns, "ZFIRSTNAME") + ", " +
                      nameExpression(columns, "ZLASTNAME") + ", " +
                      nameExpression(columns, "ZORGANIZATION") + " FROM ZABCDRECORD r";
    std::unordered_map<std::int64_t, std::string> names;
    VELLUMARK_TRY(unlessCancelled(reader.forEachRow(
        sql, {},
        [&](const SQLiteRow& row) {
            auto pk = row.int64("pk");
            if (!pk)
                return;
            // A contact without a name gets no entry, and readValues then drops its numbers and
            // addresses.
            if (auto name = composedName(row))
                names[*pk] = std::move(*name);
        },
        stop)));
    return names;
}

// Appends to the caller's list, so numbers and addresses end up in one sequence and rows delivered
// before a query failed are kept.
Expected<void, SQLiteReaderError>
readValues(SQLiteReader& reader, std::string_view table, std::string_view column,
           const std::unordered_map<std::int64_t, std::string>& names,
           std::vector<ContactRow>& rows, std::stop_token stop) {
    VELLUMARK_TRY_ASSIGN(auto columns, columnsOf(reader, table, stop));
    if (!columns.contains("zowner") || !columns.contains(Casing::asciiLowercased(column)))
        return {};
    // Table and column names cannot be bound as parameters and are pasted in, so they must be
    // fixed names like those readRows passes. The ordering makes it repeatable which of two rows
    // for the same number comes first.
    std::string sql = "SELECT ZOWNER AS owner, " + std::string(column) + " AS value FROM " +
                      std::string(table) + " ORDER BY Z_PK";
    return unlessCancelled(reader.forEachRow(
        sql, {},
        [&](const SQLiteRow& row) {
            auto owner = row.int64("owner");
            if (!owner)
                return;
            auto name = names.find(*owner);
            if (name == names.end())
                return;
            auto value = row.string("value");
            // The normal form serves only as a filter here: a value that would have an empty key
            // is dropped, any other is kept as it was stored.
            if (!value || MessagesHandleNormalizer::normalize(*value).empty())
                return;
            rows.push_back({std::move(*value), name->second});
        },
        stop));
}

std::vector<std::pair<std::string, std::string>> indexPairs(const std::vector<ContactRow>& rows) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(rows.size());
    for (const ContactRow& row : rows)
        pairs.emplace_back(row.value, row.name);
    return pairs;
}

} // namespace

MacContacts::MacContacts(const std::vector<ContactRow>& rows,
                         std::optional<std::string> callingCode)
    : index(indexPairs(rows), std::move(callingCode)) {
    // try_emplace leaves an existing entry alone: if two rows share a normal form and carry the
    // names "A" and then "B", the map keeps "A". The index has received both.
    for (const ContactRow& row : rows) {
        std::string key = MessagesHandleNormalizer::normalize(row.value);
        if (!key.empty())
            names.try_emplace(std::move(key), row.name);
    }
}

MacContacts
MacContacts::fromNamesByHandle(const std::unordered_map<std::string, std::string>& names,
                               std::optional<std::string> callingCode) {
    // The iteration order of an unordered map is unspecified. Sorting fixes which name is filed
    // first when two handles share a normal form.
    std::vector<ContactRow> rows;
    rows.reserve(names.size());
    for (const auto& [handle, name] : names)
        rows.push_back({handle, name});
    // UTF-8 byte order is the order of Unicode scalar values.
    std::sort(rows.begin(), rows.end(),
              [](const ContactRow& a, const ContactRow& b) { return a.value < b.value; });
    return MacContacts(rows, std::move(callingCode));
}

// The main database leads the list, so its names win over those of the sources. If the "Sources"
// folder cannot be listed, the main database is still returned.
std::vector<fs::path> MacContacts::databaseURLs(const fs::path& addressBookFolder) {
    std::vector<fs::path> urls;
    if (fs::path main = addressBookFolder / databaseFileName; fileExists(main))
        urls.push_back(std::move(main));

    std::error_code error;
    fs::directory_iterator listing(addressBookFolder / "Sources", error);
    if (error)
        return urls;
    // A directory is listed in no particular order, so the entries are collected and sorted before
    // use.
    std::vector<fs::path> entries;
    for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return urls;
        entries.push_back(it->path());
    }
    // Names that differ only in how an accent is encoded compare equal and keep their order.
    std::vector<std::pair<std::string, fs::path>> keyed;
    // std::move is only a cast here. The entry is moved from inside emplace_back, after its key
    // has been computed, whichever argument is evaluated first.
    for (fs::path& entry : entries)
        keyed.emplace_back(Nfc::normalized(entry.filename().string()), std::move(entry));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, entry] : keyed) {
        if (fs::path database = entry / databaseFileName; fileExists(database))
            urls.push_back(std::move(database));
    }
    return urls;
}

// Names have to be read before values, since readValues looks up each owner among them. A database
// without the contacts table gives an empty list, not an error.
Expected<std::vector<ContactRow>, SQLiteReaderError> MacContacts::readRows(SQLiteReader& reader,
                                                                           std::stop_token stop) {
    auto exists = reader.tableExists("ZABCDRECORD", stop);
    if (!exists && exists.error().isCancellation())
        return Unexpected(std::move(exists).error());
    if (!exists || !*exists)
        return std::vector<ContactRow>{};
    VELLUMARK_TRY_ASSIGN(auto names, readNames(reader, stop));
    std::vector<ContactRow> rows;
    VELLUMARK_TRY(readValues(reader, "ZABCDPHONENUMBER", "ZFULLNUMBER", names, rows, stop));
    VELLUMARK_TRY(readValues(reader, "ZABCDEMAILADDRESS", "ZADDRESS", names, rows, stop));
    return rows;
}

Expected<MacContacts, SQLiteReaderError> MacContacts::load(const fs::path& addressBookFolder,
                                                           std::optional<std::string> callingCode,
                                                           std::stop_token stop) {
    std::vector<ContactRow> rows;
    for (const fs::path& url : databaseURLs(addressBookFolder)) {
        if (stop.stop_requested())
            return Unexpected(SQLiteReaderError::cancelled());
        auto reader = SQLiteReader::initCopying(url, 3, {}, stop);
        // A database that cannot be opened is passed over, so one damaged source does not hide the
        // others.
        if (!reader) {
            if (reader.error().isCancellation())
                return Unexpected(std::move(reader).error());
            continue;
        }
        // The reader is closed before the result is examined, so the error path closes it as well.
        auto databaseRows = readRows(**reader, stop);
        (*reader)->close();
        if (!databaseRows)
            return Unexpected(std::move(databaseRows).error());
        rows.insert(rows.end(), std::make_move_iterator(databaseRows->begin()),
                    std::make_move_iterator(databaseRows->end()));
    }
    // Catches a stop request that came during the last database, or one made when there was no
    // database and the loop never checked.
    if (stop.stop_requested())
        return Unexpected(SQLiteReaderError::cancelled());
    return MacContacts(rows, std::move(callingCode));
}

std::vector<std::string> MacContacts::candidateNames(std::string_view handle) const {
    return index.lookup(handle);
}

} // namespace vellumark
