// Plain stacks per conversation id; the window binds its Edit menu to the open conversation's.
#include "app/model/redaction_history.h"

namespace vellumark {

void RedactionHistory::record(Step step) {
    // Tested before the map is touched, so an edit without effect neither creates an entry nor
    // loses the redo steps.
    if (step.before == step.after)
        return;
    // The stacks are looked up before the step is moved from, since the lookup needs its
    // conversationID.
    Stacks& stacks = stacks_[step.conversationID];
    stacks.redo.clear();
    stacks.undo.push_back(std::move(step));
}

bool RedactionHistory::canUndo(const std::string& conversationID) const {
    // find is used because operator[] would add an empty entry just for asking.
    auto found = stacks_.find(conversationID);
    return found != stacks_.end() && !found->second.undo.empty();
}

bool RedactionHistory::canRedo(const std::string& conversationID) const {
    auto found = stacks_.find(conversationID);
    return found != stacks_.end() && !found->second.redo.empty();
}

std::optional<std::string>
RedactionHistory::undoActionName(const std::string& conversationID) const {
    if (!canUndo(conversationID))
        return std::nullopt;
    // at() cannot throw here: canUndo has just found the entry and a step in it.
    return stacks_.at(conversationID).undo.back().actionName;
}

std::optional<std::string>
RedactionHistory::redoActionName(const std::string& conversationID) const {
    if (!canRedo(conversationID))
        return std::nullopt;
    return stacks_.at(conversationID).redo.back().actionName;
}

// Only moves the step between the stacks; applying its snapshots is left to the caller.
std::optional<RedactionHistory::Step>
RedactionHistory::takeUndo(const std::string& conversationID) {
    if (!canUndo(conversationID))
        return std::nullopt;
    Stacks& stacks = stacks_[conversationID];
    Step step = std::move(stacks.undo.back());
    stacks.undo.pop_back();
    // A copy, because the step is both kept for redo and returned.
    stacks.redo.push_back(step);
    return step;
}

// Puts the step back directly and not through record(), which would clear the redo steps still
// left. After edits A and B are both undone, the first call returns A and the second B.
std::optional<RedactionHistory::Step>
RedactionHistory::takeRedo(const std::string& conversationID) {
    if (!canRedo(conversationID))
        return std::nullopt;
    Stacks& stacks = stacks_[conversationID];
    Step step = std::move(stacks.redo.back());
    stacks.redo.pop_back();
    stacks.undo.push_back(step);
    return step;
}

} // namespace vellumark
