// What a handle's canonical form is and whether two handles name the same person: phone numbers
// written with or without a country code, trunk prefix, separators, URI scheme or invisible
// marks, and e-mail addresses in any case. Conversations are merged, contacts found and
// participants de-duplicated on these decisions.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicode/locid.h>

#include "core/model/record_hash.h"

namespace vellumark::HandleIdentity {

// Calling codes are ASCII digits without "+" ("1", "44", "353"). Every function is pure and
// thread-safe; the constant tables are compile-time data.

// Trimmed, scheme removed, format characters removed; a phone-like handle becomes "+digits" or
// "digits", anything else is lower-cased (and, when not ASCII, in NFC).
std::string canonical(std::string_view handle);

// One optional "+" and then one or more ASCII digits.
bool isPhoneLike(std::string_view text);

// The marks a phone number is written with between its digits: ASCII - ( ) . / and the Unicode
// hyphens and dashes U+2010 to U+2014.
bool isPhoneSeparator(char32_t scalar);
bool isInternational(std::string_view text);
// A phone-like text without "+".
bool isNational(std::string_view text);

// Length of the calling code at the front of `digits` (an international number without "+").
std::optional<int> callingCodeLength(std::string_view digits);
std::optional<std::string> callingCodeOf(std::string_view canonicalHandle);
std::vector<std::string> nationalCandidates(std::string_view canonicalHandle);
std::optional<std::string> nationalKey(std::string_view canonicalHandle);
// Keys "n:<national number>" under which an index files a canonical handle.
std::vector<std::string> candidateKeys(std::string_view canonicalHandle);
std::vector<std::string> nationalForms(std::string_view nationalNumber,
                                       std::string_view callingCode, bool withoutCallingCode);
// Canonicalizes `handle` first.
std::optional<std::string> internationalForm(std::string_view handle, std::string_view callingCode);
bool nationalMatches(std::string_view internationalNumber, std::string_view nationalNumber);
// Canonicalizes both handles first.
bool sameHandle(std::string_view first, std::string_view second,
                std::optional<std::string_view> callingCode = std::nullopt);

// The calling code of the owner's international number, else that of the locale's region.
std::optional<std::string> defaultCallingCode(std::optional<std::string_view> ownerHandle,
                                              const icu::Locale& locale);
std::optional<std::string> callingCodeForRegion(std::string_view regionCode);

// Values filed under handles, found again for any way of writing the same handle.
template <class Value> class Index {
public:
    struct Entry {
        std::string handle;
        Value value;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    explicit Index(std::optional<std::string> callingCode = std::nullopt)
        : callingCode_(std::move(callingCode)) {}

    Index(const std::vector<std::pair<std::string, Value>>& pairs,
          std::optional<std::string> callingCode)
        : callingCode_(std::move(callingCode)) {
        for (const auto& [handle, value] : pairs) {
            insert(handle, value);
        }
    }

    void insert(std::string_view handle, const Value& value) {
        std::string key = canonical(handle);
        if (key.empty()) {
            return;
        }
        auto& filed = exact_[key];
        if (contains(filed, value)) {
            return;
        }
        filed.push_back(value);
        for (auto& candidate : candidateKeys(key)) {
            byCandidate_[std::move(candidate)].push_back(Entry{key, value});
        }
        if (!callingCode_) {
            return;
        }
        auto international = internationalForm(key, *callingCode_);
        if (international && *international != key) {
            byCandidate_["x:" + *international].push_back(Entry{key, value});
        }
    }

    // Distinct values filed for the handle or for the same person written another way: those
    // under the exact canonical handle first, then under its international form, then those
    // found through candidate keys.
    std::vector<Value> lookup(std::string_view handle) const {
        const std::string key = canonical(handle);
        std::vector<Value> result;
        if (auto found = exact_.find(key); found != exact_.end()) {
            result = found->second;
        }
        std::vector<std::string> keys = candidateKeys(key);
        if (callingCode_) {
            if (auto international = internationalForm(key, *callingCode_)) {
                if (isInternational(*international) && *international != key) {
                    if (auto found = exact_.find(*international); found != exact_.end()) {
                        appendMissing(result, found->second);
                    }
                }
                keys.push_back("x:" + *international);
            }
        }
        std::optional<std::string_view> code;
        if (callingCode_) {
            code = *callingCode_;
        }
        for (const auto& candidate : keys) {
            auto found = byCandidate_.find(candidate);
            if (found == byCandidate_.end()) {
                continue;
            }
            // Keys only bring entries together; the same-person test decides.
            for (const auto& entry : found->second) {
                if (!contains(result, entry.value) && sameHandle(entry.handle, key, code)) {
                    result.push_back(entry.value);
                }
            }
        }
        return result;
    }

    std::optional<Value> uniqueValue(std::string_view handle) const {
        auto values = lookup(handle);
        if (values.size() != 1) {
            return std::nullopt;
        }
        return std::move(values.front());
    }

    const std::unordered_map<std::string, std::vector<Value>>& exact() const { return exact_; }
    const std::unordered_map<std::string, std::vector<Entry>>& byCandidate() const {
        return byCandidate_;
    }
    const std::optional<std::string>& callingCode() const { return callingCode_; }

private:
    // Values compare as records do: texts by canonical equivalence.
    static bool contains(const std::vector<Value>& values, const Value& value) {
        return std::any_of(values.begin(), values.end(), [&](const Value& filed) {
            return RecordHash::equalValues(filed, value);
        });
    }

    static void appendMissing(std::vector<Value>& into, const std::vector<Value>& values) {
        for (const auto& value : values) {
            if (!contains(into, value)) {
                into.push_back(value);
            }
        }
    }

    std::unordered_map<std::string, std::vector<Value>> exact_;
    std::unordered_map<std::string, std::vector<Entry>> byCandidate_;
    std::optional<std::string> callingCode_;
};

// One key per handle of a set: a national number that matches exactly one international number
// of the set is keyed by that number, so one person's chats from different sources meet.
class Canonicalizer {
public:
    explicit Canonicalizer(const std::vector<std::string>& handles,
                           std::optional<std::string> callingCode = std::nullopt);

    // The key of a handle, in or out of the set.
    std::string key(std::string_view handle) const;

    const std::unordered_map<std::string, std::string>& map() const { return map_; }
    const std::optional<std::string>& callingCode() const { return callingCode_; }

private:
    std::unordered_map<std::string, std::string> map_;
    std::optional<std::string> callingCode_;
};

} // namespace vellumark::HandleIdentity
