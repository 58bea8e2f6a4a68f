// What the merge found about its messages, as maps keyed by id: each message's id to the kinds
// of the sources it was found in and to its number of copies, and each alias to the id of the
// message it names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/export_records/export_request.h"

namespace vellumark::MergedTables {

inline std::map<std::string, std::vector<SourceKind>> sources(const MergedMessages& merged) {
    std::map<std::string, std::vector<SourceKind>> table;
    for (std::size_t k = 0; k < merged.messages.size(); ++k)
        table[merged.messages[k].id] = merged.factsOf(k).kinds();
    return table;
}

inline std::map<std::string, std::int64_t> copyCounts(const MergedMessages& merged) {
    std::map<std::string, std::int64_t> table;
    for (std::size_t k = 0; k < merged.messages.size(); ++k)
        table[merged.messages[k].id] = merged.factsOf(k).copyCount();
    return table;
}

inline std::map<std::string, std::string> aliases(const MergedMessages& merged) {
    std::map<std::string, std::string> table;
    for (std::size_t a = 0; a < merged.aliases.size(); ++a)
        table[std::string(merged.aliases[a].id)] = merged.messages[merged.aliases[a].message].id;
    return table;
}

} // namespace vellumark::MergedTables
