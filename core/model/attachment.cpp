// Attachment defaults: availability follows the located file unless the reader knows better.
#include "core/model/attachment.h"

#include <utility>

namespace vellumark {

Attachment::Attachment(Init init)
    : id(std::move(init.id)), filename(std::move(init.filename)),
      mimeType(std::move(init.mimeType)), byteCount(init.byteCount),
      localURL(std::move(init.localURL)),
      isAvailable(init.isAvailable.value_or(localURL.has_value())),
      storedPath(std::move(init.storedPath)), sourceEntryID(std::move(init.sourceEntryID)) {}

bool Attachment::isImage() const {
    return mimeType.has_value() && mimeType->starts_with("image/");
}

} // namespace vellumark
