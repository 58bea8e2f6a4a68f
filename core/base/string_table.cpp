// Tables are swapped whole under a lock and shared as immutable values, so a lookup never holds
// the lock while it copies text.
#include "core/base/string_table.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vellumark {

// Finds a text by table name and key, then fills its placeholders. Both text functions go through
// StringTables::lookUp, which copies a shared pointer to the table under the registry's mutex and
// reads the table once the mutex is free. A missing table, an empty table and a missing key all
// give back the key. Installing swaps the pointer, so a reader that holds the old table keeps it
// alive until it is done.
std::string StringTable::lookUp(std::string_view key) const {
    if (entries_.empty())
        return std::string(key);
    auto found = entries_.find(std::string(key));
    return found == entries_.end() ? std::string(key) : found->second;
}

std::string fillPlaceholders(std::string_view pattern,
                             std::span<const std::string_view> arguments) {
    std::string out;
    out.reserve(pattern.size() + 16 * arguments.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A percent sign in last place has no directive after it; the bound also keeps the read of
        // i + 1 inside the pattern.
        if (c != '%' || i + 1 >= pattern.size()) {
            out.push_back(c);
            continue;
        }
        char directive = pattern[i + 1];
        if (directive == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // With "%@ of %@" and the arguments "3" and "10", next goes from 0 to 2 and the result is
        // "3 of 10".
        if (directive == '@' && next < arguments.size()) {
            out.append(arguments[next++]);
            ++i;
            continue;
        }
        // Copies the percent sign alone; the character after it is handled in the next round.
        out.push_back(c);
    }
    return out;
}

namespace {

struct Registry {
    std::mutex mutex;
    // The transparent comparator lets find take a string_view without building a std::string.
    std::map<std::string, std::shared_ptr<const StringTable>, std::less<>> tables;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

std::shared_ptr<const StringTable> tableNamed(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.tables.find(name);
    return found == r.tables.end() ? nullptr : found->second;
}

} // namespace

namespace StringTables {

void install(std::string_view tableName, StringTable table) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (table.empty()) {
        auto found = r.tables.find(tableName);
        if (found != r.tables.end())
            r.tables.erase(found);
        return;
    }
    r.tables[std::string(tableName)] = std::make_shared<const StringTable>(std::move(table));
}

std::string lookUp(std::string_view tableName, std::string_view key) {
    auto table = tableNamed(tableName);
    return table ? table->lookUp(key) : std::string(key);
}

std::string text(std::string_view tableName, std::string_view key,
                 std::span<const std::string> arguments) {
    std::string pattern = lookUp(tableName, key);
    if (arguments.empty())
        return pattern;
    std::vector<std::string_view> views(arguments.begin(), arguments.end());
    return fillPlaceholders(pattern, views);
}

std::string text(std::string_view tableName, std::string_view key,
                 std::initializer_list<std::string_view> arguments) {
    std::string pattern = lookUp(tableName, key);
    if (arguments.size() == 0)
        return pattern;
    return fillPlaceholders(pattern,
                            std::span<const std::string_view>(arguments.begin(), arguments.size()));
}

} // namespace StringTables
} // namespace vellumark
