// Windows around the picks are computed in 64-bit with the context capped at the list's size, so
// a huge context never overflows.
#include "core/export_records/excerpt.h"

#include <algorithm>
#include <iterator>

namespace vellumark {

// Cuts a message list down to the picked messages and up to `context` neighbours on each side, as
// alternating runs and gap counts. build makes one window per pick, joins those that meet, then
// walks them with a cursor to emit each run and the gap before it. The two messages() overloads
// flatten the runs again, and omittedBefore turns the gaps into counts keyed by message id. An
// empty list gives an excerpt without segments; a list without picks gives one gap.
Excerpt Excerpt::build(const std::vector<Message>& messages, const std::set<std::string>& picked,
                       std::int64_t context) {
    Excerpt excerpt;
    auto n = static_cast<std::int64_t>(messages.size());
    if (n == 0)
        return excerpt;
    std::int64_t reach = std::clamp<std::int64_t>(context, 0, n);

    struct Window {
        std::int64_t lower;
        std::int64_t upper;
    };
    std::vector<Window> windows;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string& id = messages[static_cast<std::size_t>(i)].id;
        if (!picked.contains(id))
            continue;
        excerpt.pickedIDs.insert(id);
        Window window{std::max<std::int64_t>(i - reach, 0), std::min(i + reach, n - 1)};
        // Windows that only touch are joined too, so no gap of 0 arises. With 10 messages, picks
        // at 2 and 5 and context 1, windows 1-3 and 4-6 become 1-6, giving a gap of 1, six
        // messages and a gap of 3.
        if (!windows.empty() && windows.back().upper + 1 >= window.lower)
            windows.back().upper = std::max(windows.back().upper, window.upper);
        else
            windows.push_back(window);
    }

    std::int64_t cursor = 0;
    for (const Window& window : windows) {
        if (window.lower > cursor)
            excerpt.segments.emplace_back(Omitted{window.lower - cursor});
        excerpt.segments.emplace_back(std::vector<Message>(messages.begin() + window.lower,
                                                           messages.begin() + window.upper + 1));
        cursor = window.upper + 1;
    }
    if (cursor < n)
        excerpt.segments.emplace_back(Omitted{n - cursor});
    return excerpt;
}

std::vector<Message> Excerpt::messages() const& {
    std::vector<Message> shown;
    for (const Segment& segment : segments) {
        if (const auto* run = std::get_if<std::vector<Message>>(&segment))
            shown.insert(shown.end(), run->begin(), run->end());
    }
    return shown;
}

// Moves the messages out, so the runs keep their length but hold moved-from records.
std::vector<Message> Excerpt::messages() && {
    std::size_t count = 0;
    for (const Segment& segment : segments)
        if (const auto* run = std::get_if<std::vector<Message>>(&segment))
            count += run->size();
    std::vector<Message> shown;
    shown.reserve(count);
    for (Segment& segment : segments) {
        if (auto* run = std::get_if<std::vector<Message>>(&segment))
            shown.insert(shown.end(), std::make_move_iterator(run->begin()),
                         std::make_move_iterator(run->end()));
    }
    return shown;
}

std::map<std::string, std::int64_t> omittedBefore(const Excerpt& excerpt) {
    std::map<std::string, std::int64_t> counts;
    std::int64_t pending = 0;
    for (const Excerpt::Segment& segment : excerpt.segments) {
        if (const auto* gap = std::get_if<Excerpt::Omitted>(&segment)) {
            pending += gap->count;
            continue;
        }
        const auto& run = std::get<std::vector<Message>>(segment);
        // An empty run has no first id to hang the count on, so the count is carried to the next
        // run.
        if (run.empty() || pending <= 0)
            continue;
        counts[run.front().id] += pending;
        pending = 0;
    }
    if (pending > 0)
        counts[std::string(omittedAtEndKey)] = pending;
    return counts;
}

} // namespace vellumark
