// A shift-click grows the selection by the range from the anchor; the anchor stays put.
#include "app/model/selection_store.h"

#include <algorithm>

namespace vellumark {

// Holds the set of selected message ids and applies clicks to it. click works out the new set and
// hands it to setSelected, which stores it before calling back, so the callback reads the new
// selection. Plain and command clicks move the anchor after that.
void SelectionStore::setSelected(std::set<std::string> ids) {
    if (ids == selected_)
        return;
    selected_ = std::move(ids);
    if (onChange_)
        onChange_();
}

void SelectionStore::click(const std::string& id, bool command, bool shift,
                           const std::vector<std::string>& loadedIDs) {
    if (shift && anchor_) {
        auto a = std::find(loadedIDs.begin(), loadedIDs.end(), *anchor_);
        auto b = std::find(loadedIDs.begin(), loadedIDs.end(), id);
        // If either id is not loaded, the click falls through to the command or plain rule.
        if (a != loadedIDs.end() && b != loadedIDs.end()) {
            // The range may run either way: with a, b, c, d loaded, anchor c and a click on a, it
            // is a to c, both included.
            auto [low, high] = std::minmax(a, b);
            std::set<std::string> grown = selected_;
            grown.insert(low, high + 1);
            setSelected(std::move(grown));
            return;
        }
    }
    if (command) {
        std::set<std::string> changed = selected_;
        if (!changed.erase(id))
            changed.insert(id);
        setSelected(std::move(changed));
        anchor_ = id;
        return;
    }
    if (selected_.size() == 1 && selected_.contains(id))
        setSelected({});
    else
        setSelected({id});
    anchor_ = id;
}

} // namespace vellumark
