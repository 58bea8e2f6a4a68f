// Translated sentences by their English text: named tables ("Shared" for the window, "Core" for
// the core) that map an English key to its translation, and the "%@" filling that follows.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vellumark {

// One table of translations. A key the table does not hold stands as its own text, so a missing
// table or entry shows English.
class StringTable {
public:
    StringTable() = default;
    explicit StringTable(std::unordered_map<std::string, std::string> entries)
        : entries_(std::move(entries)) {}

    std::string lookUp(std::string_view key) const;
    bool empty() const { return entries_.empty(); }

private:
    std::unordered_map<std::string, std::string> entries_;
};

namespace StringTables {

// Installs (or, with an empty table, removes) the table of that name for the whole process.
// Safe to call from any thread; lookups made meanwhile see the old or the new table.
void install(std::string_view tableName, StringTable table);

// The key's translation in the named table, unformatted; the key itself when there is none.
std::string lookUp(std::string_view tableName, std::string_view key);

// The looked-up text with its placeholders filled (fillPlaceholders). With no arguments the text
// comes back unchanged, so a percent sign in a fixed sentence stays as it is.
std::string text(std::string_view tableName, std::string_view key,
                 std::span<const std::string> arguments);
std::string text(std::string_view tableName, std::string_view key,
                 std::initializer_list<std::string_view> arguments);

} // namespace StringTables

// Replaces each "%@" by the next argument, in order, and "%%" by one "%". Nothing else is a
// directive: a stray "%" (in the pattern or in an argument) is copied as it stands, arguments are
// never scanned again, and a "%@" with no argument left stays as written. Never fails.
std::string fillPlaceholders(std::string_view pattern, std::span<const std::string_view> arguments);

} // namespace vellumark
