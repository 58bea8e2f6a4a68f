// A redaction outlives the text it was made on: the message may be read again from another
// source with an edited or recovered body. The words and digest it records decide whether its
// ranges still fit; when they cannot be found again, the whole text is hidden rather than
// leaving text visible.
#include "core/model/redaction_locator.h"

#include <algorithm>

#include "core/base/nfc.h"
#include "core/base/sha256.h"
#include "core/base/utf16.h"
#include "core/model/redaction.h"

namespace vellumark {
namespace RedactionLocator {
namespace {

// Calls `visit(place, text)` for each place that is searched, in search order.
template <class Visit> void forEachPlace(const Message& message, Visit&& visit) {
    if (!message.text.empty())
        visit(Place::text(), message.text);
    const std::optional<std::string>& recovered = message.rare().recoveredText;
    // A recovered text that is canonically equal to the current one is skipped, otherwise the same
    // hits would be reported and counted twice.
    if (recovered && !recovered->empty() && !Nfc::equal(*recovered, message.text))
        visit(Place::recoveredText(), *recovered);
    // Empty versions are passed over without renumbering, so the index in a Place can be used
    // directly on previousVersions. Reactions below follow the same rule.
    for (std::size_t index = 0; index < message.rare().previousVersions.size(); ++index) {
        const std::string& earlier = message.rare().previousVersions[index].text;
        if (!earlier.empty())
            visit(Place::earlierVersion(index), earlier);
    }
    for (std::size_t index = 0; index < message.rare().reactions.size(); ++index) {
        if (!message.rare().reactions[index].empty())
            visit(Place::reaction(index), message.rare().reactions[index]);
    }
}

} // namespace

std::vector<Match> matches(const RedactionMatcher& matcher, const Message& message) {
    std::vector<Match> found;
    // With no terms nothing can match, so the walk over the message is saved.
    if (matcher.terms().empty())
        return found;
    // Each place with at least one hit yields one Match, in search order. Its ranges count from
    // the start of that place's own text, not from the start of the shown text.
    forEachPlace(message, [&](Place place, std::string_view text) {
        std::vector<Utf16Span> spans = matcher.ranges(text);
        if (spans.empty())
            return;
        Match match{place, {}};
        match.ranges.reserve(spans.size());
        for (Utf16Span span : spans)
            match.ranges.push_back(toRange(span));
        found.push_back(std::move(match));
    });
    return found;
}

std::vector<Match> matches(const std::vector<std::string>& terms, const Message& message) {
    return matches(RedactionMatcher(terms), message);
}

std::vector<Match> matchesForTerm(std::string_view term, const Message& message) {
    return matches(RedactionMatcher({std::string(term)}), message);
}

// Sums hits over the places: 2 in the text, 1 in the recovered text and 3 in earlier versions give
// text = 3 and earlierVersions = 3.
HitCounts hitCounts(const RedactionMatcher& matcher, const Message& message) {
    HitCounts counts;
    if (matcher.terms().empty())
        return counts;
    forEachPlace(message, [&](Place place, std::string_view text) {
        switch (place.kind) {
        case Place::Kind::text:
        case Place::Kind::recoveredText:
            counts.text += matcher.ranges(text).size();
            break;
        case Place::Kind::earlierVersion:
            counts.earlierVersions += matcher.ranges(text).size();
            break;
        // Hits in reactions are found by matches() but go into neither count.
        case Place::Kind::reaction:
            break;
        }
    });
    return counts;
}

HitCounts hitCounts(const std::vector<std::string>& terms, const Message& message) {
    return hitCounts(RedactionMatcher(terms), message);
}

} // namespace RedactionLocator

Redaction Redaction::forSelection(const Message& message, const std::vector<Utf16Range>& ranges,
                                  bool redactAttachments) {
    std::string_view shown = message.shownText();
    const std::int64_t length = Utf16::length(shown);
    std::vector<std::string> selectedTerms;
    for (const Utf16Range& range : ranges) {
        // Skipping a range here affects only the terms; the redaction below still receives the
        // full list. With a length of 10, {8, 12} yields no term but stays among the ranges.
        if (range.lower < 0 || range.lower == range.upper || range.upper > length)
            continue;
        std::string_view cut = Utf16::substring(shown, Utf16Range{range.lower, range.upper});
        if (!RedactionMatcher::validate(cut))
            continue;
        // Repeated words are dropped by canonical equivalence, and the spelling selected first is
        // kept.
        bool kept = std::any_of(selectedTerms.begin(), selectedTerms.end(),
                                [&](const std::string& term) { return Nfc::equal(term, cut); });
        if (!kept)
            selectedTerms.emplace_back(cut);
    }
    Redaction redaction(message, ranges, true, redactAttachments);
    redaction.terms = std::move(selectedTerms);
    // The digest of the very text the ranges were made on lets effective() tell later whether they
    // still fit.
    redaction.textSHA256 = sha256Hex(shown);
    return redaction;
}

Redaction Redaction::forWords(const std::vector<std::string>& terms, const Message& message,
                              bool redactAttachments) {
    // The ranges stay empty here because effective() works them out from the terms for whatever
    // text is then shown.
    Redaction redaction(message, {}, true, redactAttachments);
    for (const std::string& term : terms) {
        if (RedactionMatcher::validate(term))
            redaction.terms.push_back(term);
    }
    redaction.textSHA256 = sha256Hex(message.shownText());
    redaction.wordsOnly = true;
    return redaction;
}

// Works on a copy and leaves the stored redaction alone. The cases run from word rules over
// unchanged text to ranges that must be found again or given up; the flag is true only in the last
// event.
std::pair<Redaction, bool> Redaction::effective(const Message& message) const {
    std::string_view shown = message.shownText();
    std::string digest = sha256Hex(shown);
    Redaction result = *this;

    if (wordsOnly) {
        result.setRanges(RedactionMatcher::rangesForTerms(terms, shown));
        // An empty range list with redactText set would mean the whole text, so the flag is
        // cleared when none of the words occur.
        result.redactText = redactText && !result.ranges().empty();
        result.textSHA256 = std::move(digest);
        // The result now holds concrete ranges for this text. Applying effective() to it again
        // with the same text returns it unchanged.
        result.wordsOnly = false;
        return {std::move(result), false};
    }
    // Nothing depends on positions here: either the text is not redacted, or it is hidden as a
    // whole whatever it says.
    if (!redactText || ranges().empty())
        return {std::move(result), false};
    // An absent digest never equals the computed one, so redactions without a digest go on to the
    // checks below.
    if (textSHA256 == digest)
        return {std::move(result), false};

    if (!terms.empty()) {
        // The ranges found now replace the stored ones entirely. If no term occurs any more, the
        // list is empty while redactText stays true, which hides the whole text and is reported as
        // dropped.
        result.setRanges(RedactionMatcher::rangesForTerms(terms, shown));
        result.textSHA256 = std::move(digest);
        // Must be read before `result` is moved into the returned pair.
        bool dropped = result.ranges().empty();
        return {std::move(result), dropped};
    }
    const std::int64_t length = Utf16::length(shown);
    // Without terms the bounds are all there is to go by: in a text of length 10, {4, 10} fits and
    // {4, 12} does not.
    bool fits = std::all_of(ranges().begin(), ranges().end(), [&](const Utf16Range& range) {
        return range.lower >= 0 && range.upper <= length;
    });
    // Fitting bounds count only when no digest was stored. A digest that differs proves the text
    // has changed, so even ranges within its length are given up.
    if (!textSHA256 && fits)
        return {std::move(result), false};
    // The ranges no longer describe this text: hide all of it.
    result.setRanges({});
    result.textSHA256 = std::move(digest);
    return {std::move(result), true};
}

} // namespace vellumark
