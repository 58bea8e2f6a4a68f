// Keyboard rules of the message list over the selection store.
#include "app/ui/message_list_keys.h"

#include <algorithm>

#include "app/model/app_model.h"

namespace vellumark::MessageListKeys {

namespace {

// Each key or click is worked out as an index into the loaded messages, but the selection store
// keeps ids, so rows are looked up again through indexByID on every press. Arrows go through move,
// which picks a target from the current row and hands it to select; Home, End and moveTo call
// select directly. The current row is the focused id, or the anchor when nothing is focused.
std::optional<std::string> currentRow(AppModel& model) {
    const auto& selection = model.selection();
    if (selection.focused())
        return selection.focused();
    return selection.anchor();
}

// The index must be below the message count; callers check this, since it is used here unchecked.
Outcome select(AppModel& model, std::size_t index, bool extend, ScrollAnchor anchor) {
    auto& store = model.selection();
    const std::string id = model.messages()[index].id;
    std::optional<std::size_t> anchorIndex;
    // An anchor that is not among the loaded messages gives no index, so Shift then falls back to
    // selecting the single row.
    if (extend && store.anchor())
        anchorIndex = model.indexByID().find(*store.anchor());
    if (anchorIndex) {
        // The range replaces the old selection and includes both ends: anchor 5 and index 2 select
        // 2 to 5, and moving on to 3 shrinks it to 3 to 5.
        const auto [low, high] = std::minmax(*anchorIndex, index);
        std::set<std::string> range;
        for (std::size_t i = low; i <= high; ++i)
            range.insert(model.messages()[i].id);
        store.setSelected(std::move(range));
    } else {
        // The store sets the anchor only through a click: from an empty selection a plain click
        // selects exactly this row and anchors there.
        store.setSelected({});
        model.clickMessage(id, false, false);
    }
    store.setFocused(id);
    return {true, index, anchor};
}

Outcome move(AppModel& model, int step, bool extend) {
    const std::size_t count = model.messages().size();
    if (count == 0)
        return {true, std::nullopt, ScrollAnchor::none};
    std::optional<std::size_t> position;
    if (auto current = currentRow(model))
        position = model.indexByID().find(*current);
    // Without a loaded current row, Up starts at the last message and Down at the first.
    std::size_t target = step < 0 ? count - 1 : 0;
    if (position) {
        // Testing for 0 first keeps the unsigned index from wrapping; with 3 messages, Down from 2
        // stays at 2.
        if (step < 0)
            target = *position == 0 ? 0 : *position - 1;
        else
            target = std::min(*position + 1, count - 1);
    }
    return select(model, target, extend, ScrollAnchor::none);
}

} // namespace

Outcome press(AppModel& model, Key key, bool shift) {
    auto& store = model.selection();
    switch (key) {
    case Key::selectAll:
        model.selectAll();
        return {true};
    case Key::escape:
        if (store.selected().empty())
            return {false};
        store.setSelected({});
        return {true};
    case Key::up:
        return move(model, -1, shift);
    case Key::down:
        return move(model, +1, shift);
    case Key::home:
        if (model.messages().empty())
            return {true};
        return select(model, 0, shift, ScrollAnchor::top);
    case Key::end:
        if (model.messages().empty())
            return {true};
        return select(model, model.messages().size() - 1, shift, ScrollAnchor::bottom);
    case Key::space: {
        const auto current = currentRow(model);
        if (!current)
            return {false};
        if (model.isPicking()) {
            if (const Message* message = model.messageWithID(*current)) {
                model.togglePick(message->evidenceID());
                return {true};
            }
        }
        // Copied before the click and put back after it, so toggling leaves the focus as it was,
        // even when it was unset.
        const auto focused = store.focused();
        // A command-click toggles the row and makes it the anchor, as Space must.
        model.clickMessage(*current, true, false);
        store.setFocused(focused);
        return {true};
    }
    }
    return {false};
}

Outcome moveTo(AppModel& model, std::size_t index, bool shift) {
    if (index >= model.messages().size())
        return {true};
    return select(model, index, shift, ScrollAnchor::none);
}

std::optional<std::size_t> currentIndex(AppModel& model) {
    const auto current = currentRow(model);
    if (!current)
        return std::nullopt;
    return model.indexByID().find(*current);
}

void click(AppModel& model, std::size_t index, bool command, bool shift) {
    const std::string id = model.messages()[index].id;
    model.clickMessage(id, command, shift);
    model.selection().setFocused(id);
}

} // namespace vellumark::MessageListKeys
