// Matching, folding and widening are the message model's; this file only combines them.
#include "app/model/redaction_logic.h"

#include <algorithm>
#include <unordered_set>

#include "core/base/grapheme_ranges.h"
#include "core/base/sha256.h"
#include "core/base/unicode_properties.h"
#include "core/model/redaction_locator.h"
#include "core/model/redaction_matcher.h"

#include "app/model/text_helpers.h"

namespace vellumark::RedactionLogic {
namespace {

bool containsKey(std::string_view text, const std::vector<std::uint32_t>& key) {
    // An empty key has nothing to look for and counts as no match. Keys are already folded, so the
    // text must be folded too before the two are compared.
    if (key.empty())
        return false;
    auto folded = RedactionMatcher::fold(text);
    return !RedactionMatcher::findAll(key, folded.units).empty();
}

bool attachmentNameHit(const Message& message,
                       const std::vector<std::vector<std::uint32_t>>& keys) {
    for (const Attachment& attachment : message.attachments)
        for (const auto& key : keys)
            if (containsKey(attachment.filename, key))
                return true;
    return false;
}

} // namespace

Hits& Hits::operator+=(const Hits& other) {
    text += other.text;
    earlierVersions += other.earlierVersions;
    reactions += other.reactions;
    attachmentNames += other.attachmentNames;
    groupEvents += other.groupEvents;
    return *this;
}

bool sameWord(std::string_view a, std::string_view b) {
    return RedactionMatcher::fold(a).units == RedactionMatcher::fold(b).units;
}

namespace {

// effectiveRedaction with its words already made into one matcher, so a caller that works out
// many messages builds the matcher once.
std::optional<Redaction> effectiveWith(const Message& message,
                                       const std::optional<Redaction>& manual,
                                       const std::vector<std::string>& words,
                                       const std::vector<std::string>& combined,
                                       const RedactionMatcher& matcher) {
    // The result is always keyed to this message, whatever id the manual redaction carried. Its
    // terms and text hash are cleared so that they are present only when words matched the shown
    // text below.
    const std::string& key = message.evidenceID();
    std::string_view text = message.shownText();
    Redaction result = manual ? *manual : Redaction(key, {}, false, false);
    result.messageID = key;
    result.terms.clear();
    result.textSHA256.reset();
    bool counts = false;

    // A manual text redaction takes precedence over the words: ranges it carried are dropped, and
    // the shown text is not searched.
    if (result.redactText) {
        result.setRanges({});
        counts = true;
    } else {
        std::vector<Utf16Range> ranges;
        for (Utf16Span span : matcher.ranges(text))
            ranges.push_back({span.location, span.end()});
        if (!ranges.empty()) {
            result.redactText = true;
            result.setRanges(std::move(ranges));
            result.terms = words;
            // The ranges are offsets into exactly this text, so its hash is stored with them.
            result.textSHA256 = sha256Hex(text);
            counts = true;
        } else {
            // No word is in the shown text, but one may still be in an earlier version or a
            // reaction. Without this search such a message would come back as having nothing to
            // redact.
            if (!combined.empty()) {
                bool elsewhere = false;
                for (const MessageVersion& version : message.rare().previousVersions)
                    if (!elsewhere && matcher.containsMatch(version.text))
                        elsewhere = true;
                for (const std::string& line : message.rare().reactions)
                    if (!elsewhere && matcher.containsMatch(line))
                        elsewhere = true;
                if (elsewhere) {
                    // Worked out here because the return below skips the attachment name check at
                    // the end of the function. With `words` empty, as in countTermHits, the
                    // redaction is made for the combined list instead.
                    bool attachments = (manual && manual->redactAttachments) ||
                                       attachmentNameHit(message, matcher.keys());
                    return Redaction::forWords(words.empty() ? combined : words, message,
                                               attachments);
                }
            }
            // Text is not redacted on this path, so a manual redaction still counts only if it
            // covers the attachments.
            counts = result.redactAttachments;
        }
    }
    // Applies on top of either branch above: a word in a filename redacts the attachments even
    // when the text has no match.
    if (attachmentNameHit(message, matcher.keys())) {
        result.redactAttachments = true;
        counts = true;
    }
    // Nothing ended up redacted, so even a manual entry with both of its flags off yields no
    // redaction.
    if (!counts)
        return std::nullopt;
    return result;
}

// hits() with the word already made into a matcher (of that one word).
Hits hitsWith(const RedactionMatcher& matcher, const Message& message) {
    Hits out;
    // A matcher that kept no term has nothing to count, and the return also comes before
    // keys().front(), which needs at least one key.
    if (matcher.terms().empty())
        return out;
    for (const auto& match : RedactionLocator::matches(matcher, message)) {
        // Counts ranges, not places: a text holding the word three times adds 3.
        auto count = static_cast<std::int64_t>(match.ranges.size());
        switch (match.place.kind) {
        case RedactionLocator::Place::Kind::text:
        case RedactionLocator::Place::Kind::recoveredText:
            out.text += count;
            break;
        case RedactionLocator::Place::Kind::earlierVersion:
            out.earlierVersions += count;
            break;
        case RedactionLocator::Place::Kind::reaction:
            out.reactions += count;
            break;
        }
    }
    const std::vector<std::uint32_t>& key = matcher.keys().front();
    // A filename adds one however often the word occurs in it. Group events are not touched here,
    // because they belong to no message; countTermHits adds them.
    for (const Attachment& attachment : message.attachments)
        if (containsKey(attachment.filename, key))
            ++out.attachmentNames;
    return out;
}

// Each step mixes in a unit and then multiplies, so the order of units affects the result. A
// collision costs only time, since the set still compares the full vectors.
struct UnitsHash {
    std::size_t operator()(const std::vector<std::uint32_t>& units) const noexcept {
        std::size_t hash = 1469598103934665603ull;
        for (std::uint32_t unit : units)
            hash = (hash ^ unit) * 1099511628211ull;
        return hash;
    }
};

} // namespace

// Both lists are matched alike. They differ in what is recorded: a redaction of the shown text
// stores only `words` as its terms. With words "kelp" and terms "reef", a text containing just
// "reef" is redacted over "reef", with "kelp" in its terms.
std::optional<Redaction> effectiveRedaction(const Message& message,
                                            const std::optional<Redaction>& manual,
                                            const std::vector<std::string>& words,
                                            const std::vector<std::string>& terms) {
    std::vector<std::string> combined = words;
    combined.insert(combined.end(), terms.begin(), terms.end());
    return effectiveWith(message, manual, words, combined, RedactionMatcher(combined));
}

Hits hits(std::string_view word, const Message& message) {
    return hitsWith(RedactionMatcher(std::vector<std::string>{std::string(word)}), message);
}

// The list keeps its order and the spelling already in it; a word that folds to the same units as
// an existing one is not added.
std::vector<std::string> addingTerm(std::string_view word, std::vector<std::string> list) {
    for (const std::string& existing : list)
        if (sameWord(existing, word))
            return list;
    list.emplace_back(word);
    return list;
}

// Returns nothing only when stopped, so a partial count never reaches the caller. Counts are kept
// per word, and redactions per message under its evidence id.
std::optional<TermCount> countTermHits(const std::vector<Message>& messages,
                                       const std::vector<ConversationEvent>& events,
                                       const std::vector<std::string>& terms,
                                       std::stop_token stop) {
    TermCount out;
    // A word listed twice (an edited file) is counted once, under its first spelling. Lists run
    // to thousands of words, so repeats are found by their folded form in a hash set and each
    // word is made into its matcher once, not once per message.
    std::unordered_set<std::vector<std::uint32_t>, UnitsHash> seen;
    std::vector<RedactionMatcher> matchers;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        // Looking at the stop token once in 256 words is enough here, as a single word takes
        // little work.
        if (i % 256 == 0 && stop.stop_requested())
            return std::nullopt;
        const std::string& term = terms[i];
        if (!RedactionMatcher::validate(term))
            continue;
        if (!seen.insert(RedactionMatcher::fold(term).units).second)
            continue;
        // The two lists grow together, so index w below means the same word in both. Words skipped
        // above get no entry in either.
        matchers.emplace_back(std::vector<std::string>{term});
        out.hits.emplace_back(term, Hits{});
    }
    // One matcher of the whole list decides what is redacted in a message, while the single-word
    // matchers supply the count for each word.
    const RedactionMatcher all(terms);
    for (std::size_t n = 0; n < messages.size(); ++n) {
        // Each message costs a pass per word: with a long list even a few messages take a while,
        // so a newer list stops this count between any two of them.
        if (stop.stop_requested())
            return std::nullopt;
        const Message& message = messages[n];
        for (std::size_t w = 0; w < matchers.size(); ++w)
            out.hits[w].second += hitsWith(matchers[w], message);
        // Called without a manual redaction and with `words` empty, so the result shows what the
        // list does by itself. A later message with the same evidence id replaces the earlier
        // entry.
        if (auto redaction = effectiveWith(message, std::nullopt, {}, terms, all))
            out.redactions.insert_or_assign(message.evidenceID(), std::move(*redaction));
    }
    // Catches a stop that arrived during the last message, which the check at the top of the loop
    // can no longer see.
    if (stop.stop_requested())
        return std::nullopt;
    // Events add to the counts only; no redaction is produced for them.
    if (!events.empty())
        for (std::size_t w = 0; w < matchers.size(); ++w) {
            if (stop.stop_requested())
                return std::nullopt;
            for (const ConversationEvent& event : events)
                out.hits[w].second.groupEvents +=
                    static_cast<std::int64_t>(matchers[w].ranges(event.displayText()).size());
        }
    return out;
}

std::optional<std::vector<std::string>>
redactedEarlierVersions(const Message& message, const std::optional<Redaction>& redaction,
                        const std::vector<std::string>& furtherWords) {
    // The whole text is redacted here, not parts of it, and no list is returned. That differs from
    // an empty list, which means the message has no earlier versions.
    if (redaction && redaction->redactText && !redaction->wordsOnly && redaction->ranges().empty())
        return std::nullopt;
    std::vector<std::string> words = furtherWords;
    if (redaction) {
        words.insert(words.end(), redaction->terms.begin(), redaction->terms.end());
        // What the ranges hide in the shown text is searched for in the earlier versions too;
        // otherwise an older wording could reveal the same passage.
        if (redaction->redactText) {
            std::string_view shown = message.shownText();
            std::int64_t length = Utf16::length(shown);
            for (const Utf16Range& range : redaction->ranges()) {
                // Ranges that are negative, empty, reversed or past the end of the shown text are
                // passed over, so substring is not asked for a piece that does not exist.
                if (range.lower < 0 || range.upper <= range.lower || range.upper > length)
                    continue;
                std::string_view piece = Utf16::substring(shown, range);
                std::string_view trimmed = Unicode::trimWhiteSpace(piece);
                // A piece with fewer than two UTF-16 units after trimming is left out, as a lone
                // letter could match all over the earlier text. The trimmed form serves only for
                // this test; the piece is added with its white space.
                if (Utf16::length(trimmed) >= 2)
                    words.emplace_back(piece);
            }
        }
    }
    RedactionMatcher matcher(words);
    std::vector<std::string> out;
    for (const MessageVersion& version : message.rare().previousVersions) {
        // Without any usable word the earlier version is passed on unchanged, which keeps the
        // output in step with the message's list of versions.
        if (matcher.terms().empty()) {
            out.push_back(version.text);
            continue;
        }
        auto spans = matcher.ranges(version.text);
        out.push_back(GraphemeRanges::replace(spans, version.text, "[Redacted]"));
    }
    return out;
}

std::string hitsSummary(const Hits& hits) {
    std::int64_t total = hits.total();
    std::string sentence =
        localized(total == 1 ? "%@ occurrence" : "%@ occurrences", {formattedCount(total)});
    // Adds where `count` of the occurrences are. In English, 3 of 3 in reactions gives "3
    // occurrences, all in reactions", 1 of 1 gives "1 occurrence, in a reaction", and 2 of 5 in
    // group events gives "5 occurrences, 2 of them in group events".
    auto tail = [&](std::int64_t count, std::string_view phrase) {
        std::string place = localized(phrase);
        if (count == total)
            sentence += localized(count == 1 ? ", in %@" : ", all in %@", {place});
        else
            sentence += localized(", %@ of them in %@", {formattedCount(count), place});
    };
    std::int64_t e = hits.earlierVersions;
    std::int64_t r = hits.reactions;
    // Earlier versions and reactions share one tail with their sum, so one of each in a total of 4
    // reads "2 of them in earlier versions or reactions".
    if (e + r > 0) {
        std::string_view phrase;
        if (e > 0 && r > 0)
            phrase = "earlier versions or reactions";
        else if (r > 0)
            phrase = r == 1 ? "a reaction" : "reactions";
        else
            phrase = e == 1 ? "an earlier version" : "earlier versions";
        tail(e + r, phrase);
    }
    if (hits.groupEvents > 0)
        tail(hits.groupEvents, hits.groupEvents == 1 ? "a group event" : "group events");
    return sentence;
}

std::string savedWordMessage(std::string_view word, const Hits& hits) {
    if (hits.total() > 0)
        return localized("Saved. Redacted in the messages shown now: %@.", {hitsSummary(hits)});
    return localized("Saved. \"%@\" is not in the messages shown now, and will be redacted "
                     "wherever it appears later.",
                     {word});
}

// Cuts the text into plain and redacted pieces that together give back the whole text. The ranges
// may be unsorted, overlapping or out of bounds; they are taken by value because they are sorted
// here.
std::vector<Segment> segments(std::string_view text, std::vector<Utf16Range> ranges) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const Utf16Range& a, const Utf16Range& b) { return a.lower < b.lower; });
    std::int64_t length = Utf16::length(text);
    std::vector<std::int64_t> bounds = GraphemeRanges::clusterBoundaries(text);
    // Returns the last cluster boundary at or before the offset, and widenUp the first at or after
    // it. With a cluster from 2 to 6, offset 3 becomes 2 going down and 6 going up, so a character
    // made of several units is never half redacted.
    auto widenDown = [&](std::int64_t offset) {
        auto it = std::upper_bound(bounds.begin(), bounds.end(), offset);
        return it == bounds.begin() ? 0 : *(it - 1);
    };
    auto widenUp = [&](std::int64_t offset) {
        auto it = std::lower_bound(bounds.begin(), bounds.end(), offset);
        return it == bounds.end() ? length : *it;
    };
    std::vector<Segment> out;
    std::int64_t cursor = 0;
    for (const Utf16Range& range : ranges) {
        std::int64_t end = std::min(range.upper, length);
        // Everything before the cursor is already in the output, so a range starts there at the
        // earliest. This also raises a negative lower bound to 0.
        std::int64_t start = std::max(range.lower, cursor);
        // Skips ranges that are empty, reversed, past the end or fully covered by earlier ones.
        if (start >= end)
            continue;
        std::int64_t s = widenDown(start);
        std::int64_t e = widenUp(end);
        if (cursor < s)
            out.push_back({std::string(Utf16::substring(text, Utf16Range{cursor, s})), false});
        std::int64_t from = std::max(s, cursor);
        if (from < e) {
            std::string piece(Utf16::substring(text, Utf16Range{from, e}));
            // Touching or overlapping ranges grow the previous redacted piece. In "kelp forest",
            // ranges 0 to 4 and 2 to 6 give one redacted "kelp f" followed by the plain "orest".
            if (!out.empty() && out.back().redacted && cursor >= s)
                out.back().text += piece;
            else
                out.push_back({std::move(piece), true});
        }
        cursor = std::max(cursor, e);
    }
    if (cursor < length)
        out.push_back({std::string(Utf16::substring(text, Utf16Range{cursor, length})), false});
    return out;
}

// Each redacted piece becomes one marker whatever its length, so merged ranges show a single one:
// "meet at kelp bay" with range 8 to 12 gives "meet at [redacted] bay".
std::string plainText(std::string_view text, const std::vector<Utf16Range>& ranges) {
    std::string out;
    for (const Segment& segment : segments(text, ranges))
        out += segment.redacted ? std::string("[redacted]") : segment.text;
    return out;
}

} // namespace vellumark::RedactionLogic
