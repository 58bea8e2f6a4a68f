// A thin door to the process's string tables, so every core sentence is looked up the same way.
#include "core/base/core_strings.h"

#include "core/base/string_table.h"

namespace vellumark::CoreStrings {

std::string text(std::string_view english, std::initializer_list<std::string_view> arguments) {
    return StringTables::text(tableName, english, arguments);
}

std::string text(std::string_view english, std::span<const std::string> arguments) {
    return StringTables::text(tableName, english, arguments);
}

} // namespace vellumark::CoreStrings
