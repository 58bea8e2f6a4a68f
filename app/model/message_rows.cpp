// Rows read back as messages: the whole shared list, or the messages at the kept positions in
// list order.
#include "app/model/message_rows.h"

namespace vellumark {

MessageRows::MessageRows(std::shared_ptr<const std::vector<Message>> list)
    : list_(std::move(list)) {}

MessageRows::MessageRows(std::shared_ptr<const std::vector<Message>> list,
                         std::vector<std::uint32_t> positions)
    : list_(std::move(list)), all_(false), positions_(std::move(positions)) {}

MessageRows::MessageRows(std::vector<Message> messages)
    : list_(std::make_shared<const std::vector<Message>>(std::move(messages))) {}

MessageRows::operator std::vector<Message>() const {
    if (all_)
        return list_ ? *list_ : std::vector<Message>{};
    std::vector<Message> out;
    out.reserve(positions_.size());
    for (std::uint32_t position : positions_)
        out.push_back((*list_)[position]);
    return out;
}

} // namespace vellumark
