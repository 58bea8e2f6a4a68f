// Some rows of a loaded message list, in list order, held as positions into the list they share
// with the timeline: handing the rows of a whole conversation to the export sheet or a redaction
// edit costs a position each, not a copy of each record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "core/model/message.h"

namespace vellumark {

class MessageRows {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Message;
        using difference_type = std::ptrdiff_t;
        using pointer = const Message*;
        using reference = const Message&;

        Iterator() = default;
        Iterator(const MessageRows* rows, std::size_t at) : rows_(rows), at_(at) {}
        const Message& operator*() const { return (*rows_)[at_]; }
        const Message* operator->() const { return &(*rows_)[at_]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++at_;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

    private:
        const MessageRows* rows_ = nullptr;
        std::size_t at_ = 0;
    };

    MessageRows() = default;
    // Every message of the list.
    explicit MessageRows(std::shared_ptr<const std::vector<Message>> list);
    // The messages at the positions, which are ascending and inside the list.
    MessageRows(std::shared_ptr<const std::vector<Message>> list,
                std::vector<std::uint32_t> positions);
    // Rows of a list of their own, for messages that are no longer (or never were) loaded rows.
    explicit MessageRows(std::vector<Message> messages);

    std::size_t size() const { return all_ ? (list_ ? list_->size() : 0) : positions_.size(); }
    bool empty() const { return size() == 0; }
    const Message& operator[](std::size_t i) const { return (*list_)[all_ ? i : positions_[i]]; }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

    // A copy of the records, for a caller that keeps them beyond the list's life or edits them.
    operator std::vector<Message>() const;

private:
    std::shared_ptr<const std::vector<Message>> list_;
    bool all_ = true;
    std::vector<std::uint32_t> positions_;
};

} // namespace vellumark
