// A small directory of one value per person, filed under handles: a lookup finds the value for
// any way of writing the same number and prefers what was filed first. It never guesses a
// calling code, so national numbers are only matched against what was filed.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/model/handle_identity.h"

namespace vellumark {

template <class Value> class HandleMap {
public:
    struct Filed {
        std::int64_t order = 0;
        Value value{};
    };
    struct CandidateEntry {
        std::int64_t order = 0;
        // The canonical handle the value was filed under.
        std::string handle;
        Value value{};
    };

    // Files the value unless the handle's canonical form is empty or already filed.
    void insert(std::string_view handle, Value value) {
        std::string key = HandleIdentity::canonical(handle);
        if (key.empty() || exact_.contains(key))
            return;
        for (std::string& candidate : HandleIdentity::candidateKeys(key))
            byCandidate_[std::move(candidate)].push_back(CandidateEntry{next_, key, value});
        exact_.emplace(std::move(key), Filed{next_, std::move(value)});
        ++next_;
    }

    // The earliest-filed value for this handle or the same person written another way.
    std::optional<Value> lookup(std::string_view handle) const {
        std::string key = HandleIdentity::canonical(handle);
        if (key.empty())
            return std::nullopt;
        std::optional<std::int64_t> bestOrder;
        const Value* best = nullptr;
        if (auto found = exact_.find(key); found != exact_.end()) {
            bestOrder = found->second.order;
            best = &found->second.value;
        }
        for (const std::string& candidate : HandleIdentity::candidateKeys(key)) {
            auto found = byCandidate_.find(candidate);
            if (found == byCandidate_.end())
                continue;
            for (const CandidateEntry& entry : found->second) {
                if (bestOrder && entry.order >= *bestOrder)
                    continue;
                if (!HandleIdentity::sameHandle(entry.handle, key, std::nullopt))
                    continue;
                bestOrder = entry.order;
                best = &entry.value;
            }
        }
        if (!best)
            return std::nullopt;
        return *best;
    }

    void insertName(std::string_view handle,
                    std::string name) requires std::same_as<Value, std::string> {
        insert(handle, std::move(name));
    }
    std::optional<std::string>
    lookupName(std::string_view handle) const requires std::same_as<Value, std::string> {
        return lookup(handle);
    }

    void insertFlag(std::string_view handle, bool flag) requires std::same_as<Value, bool> {
        insert(handle, flag);
    }
    std::optional<bool>
    lookupFlag(std::string_view handle) const requires std::same_as<Value, bool> {
        return lookup(handle);
    }

    const std::unordered_map<std::string, Filed>& exact() const { return exact_; }
    const std::unordered_map<std::string, std::vector<CandidateEntry>>& byCandidate() const {
        return byCandidate_;
    }
    // Order number of the next value filed.
    std::int64_t next() const { return next_; }

private:
    std::unordered_map<std::string, Filed> exact_;
    std::unordered_map<std::string, std::vector<CandidateEntry>> byCandidate_;
    std::int64_t next_ = 0;
};

} // namespace vellumark
