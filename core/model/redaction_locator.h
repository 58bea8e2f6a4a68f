// Where a message holds occurrences of redaction words: its text, its recovered text, its earlier
// versions and its reaction lines. The redactions made from selections and words, and the
// redaction in force for a message's current text, are members of Redaction built on this.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/utf16.h"
#include "core/model/message.h"
#include "core/model/record_hash.h"
#include "core/model/redaction_matcher.h"

namespace vellumark::RedactionLocator {

// Where in a message a match lies; the kinds are in search order.
struct Place {
    enum class Kind {
        text,
        recoveredText,
        earlierVersion,
        reaction,
    };

    Kind kind = Kind::text;
    // The position in previousVersions or reactions; 0 for the two texts.
    std::size_t index = 0;

    static constexpr Place text() { return {Kind::text, 0}; }
    static constexpr Place recoveredText() { return {Kind::recoveredText, 0}; }
    static constexpr Place earlierVersion(std::size_t index) {
        return {Kind::earlierVersion, index};
    }
    static constexpr Place reaction(std::size_t index) { return {Kind::reaction, index}; }

    friend bool operator==(const Place&, const Place&) = default;
};

struct Match {
    Place place;
    // Half-open UTF-16 ranges into the text of that place: sorted, merged, whole characters.
    std::vector<Utf16Range> ranges;

    friend bool operator==(const Match&, const Match&) = default;
};

struct HitCounts {
    // Ranges found in the text and the recovered text.
    std::size_t text = 0;
    // Ranges found in the earlier versions.
    std::size_t earlierVersions = 0;

    friend bool operator==(const HitCounts&, const HitCounts&) = default;
};

// The places that hold at least one occurrence of the terms, in search order: the text, the
// recovered text when it differs from the text, each earlier version, each reaction line.
std::vector<Match> matches(const std::vector<std::string>& terms, const Message& message);
// The same with a matcher built once, for callers that search many messages.
std::vector<Match> matches(const RedactionMatcher& matcher, const Message& message);
std::vector<Match> matchesForTerm(std::string_view term, const Message& message);

// Reaction lines are not counted.
HitCounts hitCounts(const std::vector<std::string>& terms, const Message& message);
HitCounts hitCounts(const RedactionMatcher& matcher, const Message& message);

} // namespace vellumark::RedactionLocator

template <> struct std::hash<vellumark::RedactionLocator::Place> {
    std::size_t operator()(const vellumark::RedactionLocator::Place& place) const noexcept {
        return vellumark::RecordHash::fields(static_cast<int>(place.kind), place.index);
    }
};

template <> struct std::hash<vellumark::RedactionLocator::Match> {
    std::size_t operator()(const vellumark::RedactionLocator::Match& match) const noexcept {
        return vellumark::RecordHash::fields(match.place, match.ranges);
    }
};
