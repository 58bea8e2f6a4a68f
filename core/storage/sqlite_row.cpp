// Column getters of a result row.
#include "core/storage/sqlite_row.h"

#include <sqlite3.h>

#include "core/base/casing.h"
#include "core/base/utf8.h"
#include "core/storage/detail/storage_detail.h"

namespace vellumark {
namespace {

// Reads the values of the current row by column name. makeIndexByName maps lower-cased names to
// positions, columnIndex looks a name up there, and presentColumn turns both an unknown column and
// a NULL into "nothing" for the getters built on it. The getters differ in how far they let SQLite
// convert a value and in what they do with bytes that are not valid UTF-8. Text and blobs are
// copied out, because SQLite's own buffers last only until the next step or conversion.
bool needsLowerCasing(std::string_view name) {
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        // A byte from 0x80 up is part of a non-ASCII character that may have a lower-case form, so
        // it is left to the full conversion.
        if (byte >= 0x80 || (byte >= 'A' && byte <= 'Z'))
            return true;
    }
    return false;
}

std::string_view columnBytes(sqlite3_stmt* statement, int index, bool asBlob) {
    const void* data = asBlob ? sqlite3_column_blob(statement, index)
                              : static_cast<const void*>(sqlite3_column_text(statement, index));
    // Must come after the data call: fetching text may convert the value, and the length has to be
    // that of the converted form.
    int count = sqlite3_column_bytes(statement, index);
    // SQLite gives a null pointer for an empty blob, so this is an empty view and not a failure.
    if (data == nullptr || count <= 0)
        return {};
    return {static_cast<const char*>(data), static_cast<std::size_t>(count)};
}

} // namespace

SQLiteRow::IndexByName SQLiteRow::makeIndexByName(sqlite3_stmt* statement) {
    IndexByName map;
    int count = sqlite3_column_count(statement);
    for (int index = 0; index < count; ++index) {
        const char* name = sqlite3_column_name(statement, index);
        if (name == nullptr)
            continue;
        // The first column of a name wins: for "SELECT a.id, b.id" with both named "id", the name
        // leads to position 0.
        map.try_emplace(Casing::lowercased(name), index);
    }
    return map;
}

std::optional<int> SQLiteRow::columnIndex(std::string_view name) const {
    // A name already in lower case is looked up as it is, which spares building a new string for
    // each access.
    auto found = needsLowerCasing(name) ? indexByName_->find(Casing::lowercased(name))
                                        : indexByName_->find(name);
    if (found == indexByName_->end())
        return std::nullopt;
    return found->second;
}

std::optional<int> SQLiteRow::presentColumn(std::string_view name) const {
    std::optional<int> index = columnIndex(name);
    if (!index || sqlite3_column_type(statement_, *index) == SQLITE_NULL)
        return std::nullopt;
    return index;
}

int SQLiteRow::columnType(std::string_view name) const {
    std::optional<int> index = columnIndex(name);
    return index ? sqlite3_column_type(statement_, *index) : nullType;
}

bool SQLiteRow::isNull(std::string_view name) const {
    // Also true for a column that the result does not have.
    return !presentColumn(name);
}

std::optional<std::int64_t> SQLiteRow::int64(std::string_view name) const {
    std::optional<int> index = presentColumn(name);
    if (!index)
        return std::nullopt;
    // SQLite converts other types: the text "12abc" gives 12, "abc" gives 0 and 3.9 gives 3.
    return static_cast<std::int64_t>(sqlite3_column_int64(statement_, *index));
}

std::optional<double> SQLiteRow::doubleValue(std::string_view name) const {
    std::optional<int> index = presentColumn(name);
    if (!index)
        return std::nullopt;
    return sqlite3_column_double(statement_, *index);
}

std::optional<double> SQLiteRow::number(std::string_view name) const {
    std::optional<int> index = presentColumn(name);
    if (!index)
        return std::nullopt;
    int type = sqlite3_column_type(statement_, *index);
    // Unlike doubleValue, this refuses text and blobs: the text "12" gives nothing here but 12.0
    // there.
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT)
        return std::nullopt;
    return sqlite3_column_double(statement_, *index);
}

bool SQLiteRow::boolValue(std::string_view name) const {
    // NULL and an unknown column count as false. The value is cut to an integer first, so 0.5 is
    // false as well.
    return int64(name).value_or(0) != 0;
}

std::optional<std::vector<std::uint8_t>> SQLiteRow::blob(std::string_view name) const {
    std::optional<int> index = presentColumn(name);
    if (!index)
        return std::nullopt;
    std::string_view bytes = columnBytes(statement_, *index, true);
    // An empty blob gives an empty vector, while NULL has already given nothing.
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::optional<std::string> SQLiteRow::string(std::string_view name) const {
    std::optional<int> index = presentColumn(name);
    if (!index)
        return std::nullopt;
    // The type is asked before the bytes are fetched, since SQLite leaves it undefined after a
    // conversion. A blob may be binary data, so it counts as text only if it is valid UTF-8
    // throughout; a text value is repaired instead.
    if (sqlite3_column_type(statement_, *index) == SQLITE_BLOB) {
        std::string_view bytes = columnBytes(statement_, *index, true);
        if (!Utf8::isValid(bytes))
            return std::nullopt;
        return std::string(bytes);
    }
    return Utf8::repaired(columnBytes(statement_, *index, false));
}

std::optional<std::string> SQLiteRow::repairedString(std::string_view name) const {
    std::optional<int> index = presentColumn(name);
    if (!index)
        return std::nullopt;
    // Here a blob with bad bytes is repaired too, where string() would give nothing.
    bool isBlob = sqlite3_column_type(statement_, *index) == SQLITE_BLOB;
    return Utf8::repaired(columnBytes(statement_, *index, isBlob));
}

} // namespace vellumark
