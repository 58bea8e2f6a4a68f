// How the library runs work off the main thread and hands the result back to it; shared by the
// library's own source files.
#pragma once

#include <atomic>
#include <memory>
#include <stop_token>

#include "core/export_records/export_cancellation.h"
#include "core/library/vellumark_library.h"

namespace vellumark {

struct VellumarkLibrary::Shared {};

// One export under way: its cancellation flag, and whether closing every source stopped it.
struct VellumarkLibrary::ExportRun {
    ExportCancellationRef cancellation = std::make_shared<ExportCancellation>();
    std::atomic<bool> sourcesClosed = false;

    void stopForClosing() {
        sourcesClosed = true;
        cancellation->cancel();
    }
};

template <class T>
void VellumarkLibrary::inBackground(std::function<T()> work, std::function<void(T)> then) {
    std::weak_ptr<Shared> alive = shared_;
    Executor* main = &main_;
    background_.post([work = std::move(work), then = std::move(then), alive, main]() mutable {
        auto result = std::make_shared<T>(work());
        main->post([result, then = std::move(then), alive] {
            if (alive.lock())
                then(std::move(*result));
        });
    });
}

template <class T>
void VellumarkLibrary::detached(std::stop_token stop, std::function<T(std::stop_token)> work,
                                std::function<void(T)> then) {
    // The caller's cancellation reaches the work through a source of its own.
    auto source = std::make_shared<std::stop_source>();
    auto forward = std::make_shared<std::stop_callback<std::function<void()>>>(
        stop, std::function<void()>([source] { source->request_stop(); }));
    inBackground<T>([work = std::move(work), source, forward] { return work(source->get_token()); },
                    std::move(then));
}

} // namespace vellumark
