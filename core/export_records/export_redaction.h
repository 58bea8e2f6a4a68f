// Redaction of every export output: the export's word list, the per-message redactions merged and
// fitted to the exported texts, message texts rendered after redaction, any other text scrubbed of
// the words, and attachment names that would reveal redacted content replaced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/grapheme_ranges.h"
#include "core/base/utf16.h"
#include "core/model/message.h"
#include "core/model/participant.h"
#include "core/model/redaction.h"
#include "core/model/redaction_matcher.h"

namespace vellumark {

// The export's redaction words, blacked out wherever they occur.
struct RedactionTerms {
    RedactionMatcher matcher;

    RedactionTerms() = default;
    explicit RedactionTerms(RedactionMatcher m) : matcher(std::move(m)) {}
    explicit RedactionTerms(const std::vector<std::string>& words) : matcher(words) {}

    bool isEmpty() const { return matcher.keys().empty(); }
    std::vector<Utf16Span> ranges(std::string_view text) const;
    bool matches(std::string_view text) const { return !ranges(text).empty(); }
    std::string scrub(std::string_view text) const;

    friend bool operator==(const RedactionTerms&, const RedactionTerms&) = default;
};

// Message id to its one merged redaction.
using RedactionDictionary = std::unordered_map<std::string, Redaction>;

namespace ExportScrubber {

// The text with every occurrence of the words replaced by the placeholder.
std::string scrub(const RedactionTerms& terms, std::string_view text);

// "Me" for the owner, else the display name when present (also when empty), else the handle;
// scrubbed when there are words.
std::string senderLabel(const Participant& participant, bool fromOwner,
                        const RedactionTerms& terms);

} // namespace ExportScrubber

namespace ExportRedaction {

inline constexpr std::string_view placeholder = "[Redacted]";

RedactionDictionary mergedByMessage(const std::vector<Redaction>& redactions);

// The redaction fitted to the message's shown text, and whether it now covers the whole text
// because the text changed after it was made.
std::pair<Redaction, bool> resolve(const Redaction& redaction, const Message& message);

RedactionDictionary resolveForMessages(RedactionDictionary dictionary,
                                       const std::vector<Message>& messages);

// The text as exported under the message's redaction (none: unchanged).
std::string apply(std::string_view text, const Redaction* redaction);

// The entry of a message id, or null.
const Redaction* find(const RedactionDictionary& dictionary, const std::string& messageID);

// The words of `hidden` replaced in the text, each occurrence widened to whole characters.
std::string replaceWords(std::string_view text, const std::vector<std::string>& hidden);

} // namespace ExportRedaction

// The spans a redaction blacks out in a text: its ranges, or the whole text without ranges;
// nothing when it does not redact text or the text is empty. Widened and merged.
std::vector<Utf16Span> blackoutRanges(const Redaction& redaction, std::string_view text);

// The texts under the blackout spans (when it hides text), then its terms; blank words and exact
// repeats dropped, the rest untrimmed in first-seen order. Empty without a redaction.
std::vector<std::string> redactedWords(const Redaction* redaction, std::string_view text);

namespace AttachmentNaming {

// Attachment id to the name it carries in the export: a neutral "attachment-<n>[.ext]" when the
// name would reveal a redacted word, else the file name unchanged.
std::unordered_map<std::string, std::string> exportNames(const std::vector<Message>& messages,
                                                         const RedactionDictionary& redactions,
                                                         const RedactionTerms& terms);

} // namespace AttachmentNaming

} // namespace vellumark
