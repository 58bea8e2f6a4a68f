// Keeps the parser's entry points from throwing: a chat too large for the memory at hand, or any
// other exception raised while reading outside text, is an import error the caller can show, not
// an exception that crosses into the caller.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/base/expected.h"
#include "core/whatsapp/whatsapp_export_types.h"

namespace vellumark::WhatsAppDetail {

inline constexpr const char* outOfMemoryReason = "there is not enough memory to read this chat";
inline constexpr const char* unexpectedReason = "its text could not be taken apart";

// Runs `read`, which returns an Expected<T, WhatsAppImportError>; a failed allocation or any other
// exception inside it becomes WhatsAppImportError::notReadable.
template <class Read> auto withoutExceptions(Read&& read) -> decltype(read()) {
    try {
        return std::forward<Read>(read)();
    } catch (const std::bad_alloc&) {
        return Unexpected(WhatsApp::WhatsAppImportError::notReadable(outOfMemoryReason));
    } catch (const std::length_error&) {
        return Unexpected(WhatsApp::WhatsAppImportError::notReadable(outOfMemoryReason));
    } catch (const std::exception&) {
        return Unexpected(WhatsApp::WhatsAppImportError::notReadable(unexpectedReason));
    }
}

} // namespace vellumark::WhatsAppDetail
