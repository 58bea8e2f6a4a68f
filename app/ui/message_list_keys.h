// The message list's keyboard: arrow moves, Home and End, Space, Escape and Select All, acting on
// the model's selection store; the widget only scrolls where the answer says.
#pragma once

#include <cstddef>
#include <optional>

namespace vellumark {
class AppModel;
}

namespace vellumark::MessageListKeys {

enum class Key { up, down, home, end, space, escape, selectAll };
enum class ScrollAnchor { none, top, bottom };

struct Outcome {
    // Whether the key counts as handled (an unhandled key goes on to the window).
    bool handled = false;
    // The row to bring into view, and where.
    std::optional<std::size_t> scrollTo;
    ScrollAnchor anchor = ScrollAnchor::none;
};

Outcome press(AppModel& model, Key key, bool shift);

// The index of the row the keyboard is on: the focused message, else the anchor, when loaded.
std::optional<std::size_t> currentIndex(AppModel& model);

// Moves the keyboard to the message at `index` (a page away, say), extending the selection from
// the anchor with Shift as the arrows do.
Outcome moveTo(AppModel& model, std::size_t index, bool shift);

// A click on a row: the selection rules of the store, then the focus ring on the row.
void click(AppModel& model, std::size_t index, bool command, bool shift);

} // namespace vellumark::MessageListKeys
