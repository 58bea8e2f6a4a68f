// The message merge as it stood before it grouped on indices: a test-only reference that the
// merge must agree with on every input (groups, ids, order, copy counts, sources, aliases and
// the duplicate total).
#pragma once

#include <cstdint>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/cancellation.h"
#include "core/base/expected.h"
#include "core/export_records/export_request.h"
#include "core/model/message.h"

namespace vellumark::ReferenceMerge {

// The merged messages with their tables keyed by id, as the reference built them.
struct Merged {
    std::vector<Message> messages;
    std::map<std::string, std::vector<SourceKind>> sources;
    std::map<std::string, std::int64_t> copyCounts;
    std::map<std::string, std::string> aliases;
    std::int64_t duplicatesRemoved = 0;
};

Expected<Merged, Cancelled> mergeMessages(std::vector<std::vector<Message>> lists,
                                          std::stop_token stop = {});

} // namespace vellumark::ReferenceMerge
