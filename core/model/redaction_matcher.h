// The one matcher of redaction words: which terms are usable, what counts as an occurrence and
// where each occurrence lies in a text. The timeline's hit counts and every export output go
// through it, so all of them black out the same characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/base/expected.h"
#include "core/base/utf16.h"
#include "core/model/record_hash.h"

namespace vellumark {

// Matching ignores case, accents and other diacritics, full-width and half-width forms and
// invisible characters, and knows no word boundaries. A matcher is an immutable value that
// several threads may share.
class RedactionMatcher {
public:
    // A term the matcher refused: the term exactly as the caller passed it, and why.
    struct Rejected {
        std::string term;
        std::string reason;

        static constexpr auto fieldList() {
            return std::tuple{RecordHash::field("term", &Rejected::term),
                              RecordHash::field("reason", &Rejected::reason)};
        }
        friend bool operator==(const Rejected& lhs, const Rejected& rhs) {
            return RecordHash::equalRecords(lhs, rhs);
        }
    };

    enum class TermProblem {
        empty,
        onlyInvisible,
        onlyMarks,
    };

    // A usable term: cleaned of invisible characters and surrounding whitespace, with its key.
    struct ValidTerm {
        std::string term;
        std::vector<std::uint32_t> key;

        friend bool operator==(const ValidTerm&, const ValidTerm&) = default;
    };

    // Folded units of a text; each unit carries the UTF-16 offsets, in the unfolded text, of
    // the scalar it came from.
    struct FoldedText {
        std::vector<std::uint32_t> units;
        std::vector<std::int64_t> starts;
        std::vector<std::int64_t> ends;

        friend bool operator==(const FoldedText&, const FoldedText&) = default;
    };

    RedactionMatcher() = default;
    explicit RedactionMatcher(const std::vector<std::string>& terms);

    // Accepted terms, one per key, longest key first; equal lengths keep the given order.
    const std::vector<std::string>& terms() const { return terms_; }
    // Refused terms in the order given.
    const std::vector<Rejected>& rejected() const { return rejected_; }
    // The key of each accepted term, in the order of terms().
    const std::vector<std::vector<std::uint32_t>>& keys() const { return keys_; }

    // Every occurrence of every term, widened to whole characters, sorted and merged.
    std::vector<Utf16Span> ranges(std::string_view text) const;
    bool containsMatch(std::string_view text) const;

    // ranges() of a matcher built from `terms` on the spot, as half-open ranges.
    static std::vector<Utf16Range> rangesForTerms(const std::vector<std::string>& terms,
                                                  std::string_view text);

    static Expected<ValidTerm, TermProblem> validate(std::string_view term);
    static std::optional<std::string> rejectionReason(std::string_view term);
    // The term without invisible scalars, trimmed of whitespace and newlines.
    static std::string cleanedTerm(std::string_view term);
    static bool isIgnorableScalar(char32_t scalar);

    static FoldedText fold(std::string_view text);
    static std::vector<std::uint32_t> foldScalar(char32_t scalar);
    // Start indexes of the non-overlapping occurrences of `key`, left to right.
    static std::vector<std::size_t> findAll(std::span<const std::uint32_t> key,
                                            std::span<const std::uint32_t> units);

    // Terms compare by canonical equivalence, as texts do everywhere in the model.
    static constexpr auto fieldList() {
        return std::tuple{RecordHash::field("terms", &RedactionMatcher::terms_),
                          RecordHash::field("rejected", &RedactionMatcher::rejected_),
                          RecordHash::field("keys", &RedactionMatcher::keys_)};
    }
    friend bool operator==(const RedactionMatcher& lhs, const RedactionMatcher& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }

private:
    std::vector<std::string> terms_;
    std::vector<Rejected> rejected_;
    std::vector<std::vector<std::uint32_t>> keys_;
    // Derived from keys_: each key as bytes when all its units are ASCII, else empty. ASCII text
    // is searched as lower-cased bytes, where only these keys can occur.
    std::vector<std::string> asciiKeys_;
};

// The reason a word cannot be a redaction word, as a phrase that completes a sentence.
std::string description(RedactionMatcher::TermProblem problem);

} // namespace vellumark

template <> struct std::hash<vellumark::RedactionMatcher::Rejected> {
    std::size_t operator()(const vellumark::RedactionMatcher::Rejected& rejected) const noexcept {
        return vellumark::RecordHash::hashRecord(rejected);
    }
};

template <> struct std::hash<vellumark::RedactionMatcher> {
    std::size_t operator()(const vellumark::RedactionMatcher& matcher) const noexcept {
        return vellumark::RecordHash::hashRecord(matcher);
    }
};
