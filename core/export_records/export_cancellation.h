// The cancellation flag of one export run, shared by reference between every stage of it. Set
// once by whoever cancels the waiting task; read under its lock between steps.
#pragma once

#include <memory>
#include <mutex>
#include <stop_token>

#include "core/base/expected.h"
#include "core/export_records/export_error.h"

namespace vellumark {

class ExportCancellation {
public:
    // `task` is the stop token of the task that runs the export; a stop request on it counts as a
    // cancellation even when cancel() is never called.
    explicit ExportCancellation(std::stop_token task = {}) : task_(std::move(task)) {}
    ExportCancellation(const ExportCancellation&) = delete;
    ExportCancellation& operator=(const ExportCancellation&) = delete;

    void cancel();
    bool isCancelled() const;
    // ExportError::cancelled when cancelled; never a failure.
    Expected<void, ExportError> check() const;

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::stop_token task_;
};

using ExportCancellationRef = std::shared_ptr<ExportCancellation>;

// check() of an optional flag: no flag is never cancelled.
Expected<void, ExportError> checkCancellation(const ExportCancellationRef& cancellation);
// isCancelled() of an optional flag, for the writers that ask between pieces of a file.
bool cancelRequested(const ExportCancellationRef& cancellation);

} // namespace vellumark
