// The merge table and the fitting steps follow the redaction records' own rules (effective()),
// adding the word occurrences and the digest of the text as it is exported.
#include "core/export_records/export_redaction.h"

#include <algorithm>
#include <unordered_set>

#include "core/base/sha256.h"
#include "core/base/unicode_properties.h"
#include "core/export_records/export_text.h"

namespace vellumark {

using ExportText::characterCount;

namespace {

// Folds a list of redactions into one per message, fits each to the message's shown text, and puts
// the placeholder where text is hidden. mergedByMessage combines redactions through mergedPair,
// and resolveForMessages then turns their terms into ranges. Resolving has to come before apply,
// which looks at redactText and the ranges but does not search for terms. The export-wide words
// take a separate path through RedactionTerms and ExportScrubber, and exportNames consults both
// paths. Spans are UTF-16 and are widened before text is replaced.
std::vector<std::string> termUnion(const std::vector<std::string>& first,
                                   const std::vector<std::string>& second) {
    std::vector<std::string> result = first;
    for (const auto& term : second) {
        // The search runs over the growing result, so repeats within second are dropped too, while
        // first is kept as it is. {a, b} and {b, c, c} give {a, b, c}; the comparison is exact, so
        // case counts.
        if (std::find(result.begin(), result.end(), term) == result.end())
            result.push_back(term);
    }
    return result;
}

// Ranges are stored clamped already; concatenation keeps them so.
std::vector<Utf16Range> concatenated(const std::vector<Utf16Range>& a,
                                     const std::vector<Utf16Range>& b) {
    std::vector<Utf16Range> result = a;
    result.insert(result.end(), b.begin(), b.end());
    return result;
}

// Folds the later redaction n into e, the result so far. The order of the tests matters:
// words-only sides are settled first, so the later branches compare two ordinary redactions by
// whether they hide text.
Redaction mergedPair(const Redaction& e, const Redaction& n) {
    bool attachments = e.redactAttachments || n.redactAttachments;
    // A words-only n adds its terms and leaves e's ranges and digest alone. When both are
    // words-only, the copy of e keeps the result words-only.
    if (n.wordsOnly) {
        Redaction merged = e;
        merged.terms = termUnion(e.terms, n.terms);
        merged.redactAttachments = attachments;
        return merged;
    }
    // Here n holds the ranges and the digest, so the copy starts from n, while e's terms still
    // come first in the union.
    if (e.wordsOnly) {
        Redaction merged = n;
        merged.wordsOnly = false;
        merged.terms = termUnion(e.terms, n.terms);
        merged.redactAttachments = attachments;
        return merged;
    }
    if (!n.redactText) {
        Redaction merged = e;
        merged.redactAttachments = attachments;
        return merged;
    }
    // With no text hidden by e, the ranges, terms and digest are taken from n as a set, so that
    // the digest stays with the ranges it belongs to. Other fields remain e's.
    if (!e.redactText) {
        Redaction merged = e;
        merged.redactText = true;
        merged.setRanges(n.ranges());
        merged.terms = n.terms;
        merged.textSHA256 = n.textSHA256;
        merged.redactAttachments = attachments;
        return merged;
    }
    Redaction merged = e;
    // Hidden text without ranges means the whole text. Ranges are therefore joined only when both
    // sides have some; if either side covers everything, the list is left empty, because keeping
    // the other side's ranges would narrow the cover.
    bool bothRanged = !e.ranges().empty() && !n.ranges().empty();
    merged.setRanges(bothRanged ? concatenated(e.ranges(), n.ranges()) : std::vector<Utf16Range>{});
    merged.terms = termUnion(e.terms, n.terms);
    // Ranges made against different texts have no common digest. "mixed" is not a hex digest, so
    // it cannot equal the digest of a real text; a whole-text result carries no digest in that
    // case.
    if (e.textSHA256 == n.textSHA256)
        merged.textSHA256 = e.textSHA256;
    else
        merged.textSHA256 = bothRanged ? std::optional<std::string>("mixed") : std::nullopt;
    merged.redactAttachments = attachments;
    return merged;
}

// An entry that is not words-only, has no digest and has no terms can be used as it stands. One
// entry of another sort is enough to start the fitting.
bool needsFitting(const RedactionDictionary& dictionary) {
    return std::any_of(dictionary.begin(), dictionary.end(), [](const auto& entry) {
        const Redaction& r = entry.second;
        return r.wordsOnly || r.textSHA256.has_value() || !r.terms.empty();
    });
}

} // namespace

std::vector<Utf16Span> RedactionTerms::ranges(std::string_view text) const {
    if (isEmpty() || text.empty())
        return {};
    // A match can end inside a character, such as before a combining accent, so the spans are
    // widened before use.
    auto spans = matcher.ranges(text);
    return GraphemeRanges::widen(spans, text);
}

std::string RedactionTerms::scrub(std::string_view text) const {
    return ExportScrubber::scrub(*this, text);
}

std::string ExportScrubber::scrub(const RedactionTerms& terms, std::string_view text) {
    auto spans = terms.ranges(text);
    if (spans.empty())
        return std::string(text);
    return GraphemeRanges::replace(spans, text, ExportRedaction::placeholder);
}

std::string ExportScrubber::senderLabel(const Participant& participant, bool fromOwner,
                                        const RedactionTerms& terms) {
    // The owner's label returns before scrubbing, so a redaction word "me" does not change it.
    if (fromOwner || participant.isMe)
        return "Me";
    std::string label = participant.displayName ? *participant.displayName : participant.handle;
    return terms.isEmpty() ? label : scrub(terms, label);
}

RedactionDictionary ExportRedaction::mergedByMessage(const std::vector<Redaction>& redactions) {
    RedactionDictionary dictionary;
    for (const Redaction& redaction : redactions) {
        // try_emplace leaves an existing entry untouched and hands back its place, so later
        // redactions fold in by list order: a, b and c for one id become mergedPair(mergedPair(a,
        // b), c).
        auto [it, inserted] = dictionary.try_emplace(redaction.messageID, redaction);
        if (!inserted)
            it->second = mergedPair(it->second, redaction);
    }
    return dictionary;
}

std::pair<Redaction, bool> ExportRedaction::resolve(const Redaction& redaction,
                                                    const Message& message) {
    auto [r, flag] = redaction.effective(message);
    std::string_view shown = message.shownText();
    if (!r.terms.empty()) {
        auto occurrences = RedactionMatcher::rangesForTerms(r.terms, shown);
        if (!occurrences.empty()) {
            // If no text was hidden yet, the occurrences become the ranges and hiding is switched
            // on. If ranges exist, the occurrences are added. If the whole text is already hidden,
            // nothing is added, since a range would reduce the cover to that range.
            if (!r.redactText) {
                r.redactText = true;
                r.setRanges(std::move(occurrences));
            } else if (!r.ranges().empty()) {
                r.setRanges(concatenated(r.ranges(), occurrences));
            }
        }
    }
    // The terms have been searched by now, so the entry becomes an ordinary redaction, and its
    // digest is that of the text its ranges were fitted to.
    r.wordsOnly = false;
    r.textSHA256 = sha256Hex(shown);
    return {std::move(r), flag};
}

RedactionDictionary ExportRedaction::resolveForMessages(RedactionDictionary dictionary,
                                                        const std::vector<Message>& messages) {
    if (!needsFitting(dictionary))
        return dictionary;
    for (const Message& message : messages) {
        // Entries whose message is not in the list stay unfitted, and messages without an entry
        // are skipped.
        auto it = dictionary.find(message.id);
        if (it != dictionary.end())
            it->second = resolve(it->second, message).first;
    }
    return dictionary;
}

std::string ExportRedaction::apply(std::string_view text, const Redaction* redaction) {
    if (redaction == nullptr || !redaction->redactText)
        return std::string(text);
    if (!redaction->ranges().empty())
        return GraphemeRanges::replace(blackoutRanges(*redaction, text), text, placeholder);
    // Whole-text hiding gives one placeholder whatever the length, and an empty text stays empty
    // so that it does not look as if something had been hidden.
    return text.empty() ? std::string() : std::string(placeholder);
}

// The pointer refers into the dictionary, so it must not outlive the dictionary or the entry.
const Redaction* ExportRedaction::find(const RedactionDictionary& dictionary,
                                       const std::string& messageID) {
    auto it = dictionary.find(messageID);
    return it == dictionary.end() ? nullptr : &it->second;
}

std::string ExportRedaction::replaceWords(std::string_view text,
                                          const std::vector<std::string>& hidden) {
    if (hidden.empty() || text.empty())
        return std::string(text);
    RedactionMatcher matcher(hidden);
    auto spans = GraphemeRanges::widen(matcher.ranges(text), text);
    if (spans.empty())
        return std::string(text);
    return GraphemeRanges::replace(spans, text, placeholder);
}

std::vector<Utf16Span> blackoutRanges(const Redaction& redaction, std::string_view text) {
    if (!redaction.redactText || text.empty())
        return {};
    std::vector<Utf16Span> spans;
    if (redaction.ranges().empty()) {
        // The length is in UTF-16 units, not bytes: an emoji outside the basic plane counts two
        // here but takes four bytes in UTF-8.
        spans.push_back({0, Utf16::length(text)});
    } else {
        spans.reserve(redaction.ranges().size());
        for (const Utf16Range& range : redaction.ranges())
            spans.push_back(toSpan(range));
    }
    return GraphemeRanges::widen(spans, text);
}

std::vector<std::string> redactedWords(const Redaction* redaction, std::string_view text) {
    if (redaction == nullptr)
        return {};
    std::vector<std::string> candidates;
    for (const Utf16Span& span : blackoutRanges(*redaction, text))
        candidates.emplace_back(Utf16::substring(text, span));
    // Terms are added even when no text is hidden, so a redaction that has only terms still yields
    // words.
    candidates.insert(candidates.end(), redaction->terms.begin(), redaction->terms.end());
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (auto& word : candidates) {
        // insert stores a copy, which is why the word can still be moved into kept afterwards.
        if (Unicode::trimWhiteSpace(word).empty() || !seen.insert(word).second)
            continue;
        kept.push_back(std::move(word));
    }
    return kept;
}

namespace {

// Plain substring search ignoring case and diacritics (the matcher's folding), no boundaries.
bool containsFolded(std::string_view haystack, std::string_view needle) {
    auto key = RedactionMatcher::fold(needle).units;
    // A needle that folds to nothing counts as not found; otherwise an empty word could decide the
    // result.
    if (key.empty())
        return false;
    auto units = RedactionMatcher::fold(haystack).units;
    return !RedactionMatcher::findAll(key, units).empty();
}

// Looks only behind the last slash, so "a.b/file" has no extension. "x.tar.gz" gives "gz", ".jpg"
// gives "jpg" and "name." gives an empty string.
std::string pathExtension(std::string_view name) {
    auto slash = name.rfind('/');
    std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = last.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    return std::string(last.substr(dot + 1));
}

} // namespace

std::unordered_map<std::string, std::string>
AttachmentNaming::exportNames(const std::vector<Message>& messages,
                              const RedactionDictionary& redactions, const RedactionTerms& terms) {
    std::unordered_map<std::string, std::string> names;
    std::uint64_t number = 0;
    for (const Message& message : messages) {
        std::vector<std::string> words;
        bool wordsComputed = false;
        for (const Attachment& attachment : message.attachments) {
            // Counts every attachment, including those that keep their names, so the number is a
            // position in the whole export: if only the third is renamed, it becomes
            // "attachment-3".
            ++number;
            const std::string& name = attachment.filename;
            bool neutral = !terms.isEmpty() && !name.empty() && terms.matches(name);
            if (!neutral && !name.empty()) {
                // The message's words are worked out at most once, and only when a non-empty name
                // has passed the export's word list.
                if (!wordsComputed) {
                    words = redactedWords(ExportRedaction::find(redactions, message.id),
                                          message.shownText());
                    wordsComputed = true;
                }
                neutral = std::any_of(words.begin(), words.end(), [&](const std::string& word) {
                    return !word.empty() && containsFolded(name, word);
                });
            }
            if (!neutral) {
                names[attachment.id] = name;
                continue;
            }
            std::string neutralName = "attachment-" + std::to_string(number);
            std::string extension = pathExtension(name);
            // The extension is kept only if it is short and matches no export word. With no such
            // match, "report.pdf" as the second attachment becomes "attachment-2.pdf", while an
            // extension of eleven characters is dropped.
            if (!extension.empty() && characterCount(extension) <= 10 &&
                (terms.isEmpty() || !terms.matches(extension)))
                neutralName += "." + extension;
            names[attachment.id] = std::move(neutralName);
        }
    }
    return names;
}

} // namespace vellumark
