// The texts of the redaction list: each word rule's count line, each redacted message's two
// lines, and the note on redactions of messages not shown now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vellumark {
class AppModel;
}

namespace vellumark::RedactionListPresenter {

// "Redactions in <conversation>" over the list.
std::string title(const AppModel& model);

std::string termCountLine(const AppModel& model, const std::string& term);

struct MessageRow {
    std::string title;
    std::string description;
    friend bool operator==(const MessageRow&, const MessageRow&) = default;
};
MessageRow messageRow(const AppModel& model, const std::string& key);

std::optional<std::string> hiddenLine(std::int64_t hiddenCount);

} // namespace vellumark::RedactionListPresenter
