// The flag and the task's stop state are read under one short-held lock.
#include "core/export_records/export_cancellation.h"

namespace vellumark {

// Sets and reads an export's stop state; nothing here clears the flag, so a cancellation is final.
void ExportCancellation::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
}

bool ExportCancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_ || task_.stop_requested();
}

Expected<void, ExportError> ExportCancellation::check() const {
    // Takes no lock itself: isCancelled() locks the same mutex, which is not recursive.
    if (isCancelled())
        return Unexpected(ExportError::cancelled());
    return {};
}

Expected<void, ExportError> checkCancellation(const ExportCancellationRef& cancellation) {
    if (cancellation)
        return cancellation->check();
    return {};
}

bool cancelRequested(const ExportCancellationRef& cancellation) {
    // A null reference answers false before it is dereferenced.
    return cancellation && cancellation->isCancelled();
}

} // namespace vellumark
