// The message merge as it stood before it grouped on indices: a test-only reference that the
// merge must agree with on every input (groups, ids, order, copy counts, sources, aliases and
// the duplicate total).
#pragma once

#include <stop_token>
#include <vector>

#include "core/base/cancellation.h"
#include "core/base/expected.h"
#include "core/export_records/export_request.h"
#include "core/model/message.h"

namespace vellumark::ReferenceMerge {

Expected<MergedMessages, Cancelled> mergeMessages(std::vector<std::vector<Message>> lists,
                                                  std::stop_token stop = {});

} // namespace vellumark::ReferenceMerge
