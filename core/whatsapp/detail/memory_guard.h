// Keeps the parser's entry points from throwing: a chat too large for the memory at hand is an
// import error the caller can show, not an exception that crosses into the caller.
#pragma once

#include <new>
#include <stdexcept>
#include <utility>

#include "core/base/expected.h"
#include "core/whatsapp/whatsapp_export_types.h"

namespace vellumark::whatsapp_detail {

inline constexpr const char* outOfMemoryReason = "there is not enough memory to read this chat";

// Runs `read`, which returns an Expected<T, WhatsAppImportError>; a failed allocation inside it
// becomes WhatsAppImportError::notReadable.
template <class Read> auto withoutExceptions(Read&& read) -> decltype(read()) {
    try {
        return std::forward<Read>(read)();
    } catch (const std::bad_alloc&) {
        return Unexpected(whatsapp::WhatsAppImportError::notReadable(outOfMemoryReason));
    } catch (const std::length_error&) {
        return Unexpected(whatsapp::WhatsAppImportError::notReadable(outOfMemoryReason));
    }
}

} // namespace vellumark::whatsapp_detail
