// Undo and redo of redaction edits, kept per conversation: a step recorded in one conversation
// can only ever be undone or redone there, so it never writes into another conversation's file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/model/redaction.h"

namespace vellumark {

// The three redaction collections of a conversation, taken together.
struct RedactionSnapshot {
    std::map<std::string, Redaction> manualRedactions;
    std::map<std::string, std::vector<std::string>> manualWords;
    std::vector<std::string> redactTerms;
    friend bool operator==(const RedactionSnapshot&, const RedactionSnapshot&) = default;
};

class RedactionHistory {
public:
    struct Step {
        std::string conversationID;
        std::string actionName;
        RedactionSnapshot before;
        RedactionSnapshot after;
    };

    // Records an edit; an edit that changed nothing is not recorded. Clears the conversation's
    // redo steps.
    void record(Step step);

    bool canUndo(const std::string& conversationID) const;
    bool canRedo(const std::string& conversationID) const;
    // The action name of the step that would be undone or redone.
    std::optional<std::string> undoActionName(const std::string& conversationID) const;
    std::optional<std::string> redoActionName(const std::string& conversationID) const;

    // Moves the newest step of the conversation to its redo list and returns it.
    std::optional<Step> takeUndo(const std::string& conversationID);
    // Moves the newest undone step back and returns it.
    std::optional<Step> takeRedo(const std::string& conversationID);

    void clear() { stacks_.clear(); }

private:
    struct Stacks {
        std::vector<Step> undo;
        std::vector<Step> redo;
    };
    std::map<std::string, Stacks> stacks_;
};

} // namespace vellumark
