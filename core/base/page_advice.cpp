// Huge-page advice for large lists written once from start to end, and the release of room a
// list no longer needs.
#include "core/base/page_advice.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace vellumark::PageAdvice {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr std::size_t kSmallestAdvised = std::size_t{8} << 20;

} // namespace

void adviseHugePages(const void* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    if (data == nullptr || bytes < kSmallestAdvised)
        return;
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last <= first)
        return;
    // Advice only: a refusal leaves ordinary pages, which is what there was before.
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void releasePages(void* data, std::size_t bytes) noexcept {
    if (data == nullptr)
        return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    std::uintptr_t last = (begin + bytes) & ~(page - 1);
    if (last <= first)
        return;
    // Advice only: where it is refused the pages stay as they were.
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

} // namespace vellumark::PageAdvice
