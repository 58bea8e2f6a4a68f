// Folding the copies of one message that several sources hold into one message: copies are
// recognised by their GUID, then by sender, text and a time within two seconds, and combined so
// that nothing any copy said is lost.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/base/cancellation.h"
#include "core/base/expected.h"
#include "core/export_records/export_request.h"
#include "core/model/message.h"

namespace vellumark {

namespace LibraryMerge {

// One list per member chat, in member order; the order decides every tie. Each list hands back
// the room its messages leave as they go into the result and is freed as soon as all of them are
// in it. Only a cancellation fails it.
Expected<MergedMessages, Cancelled> mergeMessages(std::vector<std::vector<Message>> lists,
                                                  std::stop_token stop = {});

// The number after the last ":" (or the whole id without one); the largest value otherwise.
std::int64_t parseRowID(std::string_view id);

// The copies of one message, base first; a single copy comes back unchanged.
Message combineDuplicates(const std::vector<Message>& copies);
std::pair<std::vector<std::string>, std::vector<ReactionEvent>>
mergeReactions(const std::vector<Message>& copies);
std::vector<MessageVersion> orderVersions(std::vector<MessageVersion> versions);
int attachmentScore(const Attachment& attachment);

} // namespace LibraryMerge
} // namespace vellumark
