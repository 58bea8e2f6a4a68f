// The timeline's selected messages (by Message id, not evidence key) with the click rules of the
// timeline: plain, command and shift clicks.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellumark {

class SelectionStore {
public:
    const std::set<std::string>& selected() const { return selected_; }
    const std::optional<std::string>& anchor() const { return anchor_; }
    const std::optional<std::string>& focused() const { return focused_; }
    void setFocused(std::optional<std::string> id) { focused_ = std::move(id); }

    // Stores the set; calls the change callback only when it really changed.
    void setSelected(std::set<std::string> ids);
    // `loadedIDs`: the ids of the loaded messages in timeline order.
    void click(const std::string& id, bool command, bool shift,
               const std::vector<std::string>& loadedIDs);

    void setOnChange(std::function<void()> callback) { onChange_ = std::move(callback); }

private:
    std::set<std::string> selected_;
    std::optional<std::string> anchor_;
    std::optional<std::string> focused_;
    std::function<void()> onChange_;
};

} // namespace vellumark
