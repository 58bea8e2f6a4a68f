// Huge-page advice for large lists written once from start to end.
#include "core/base/page_advice.h"

#include <cstdint>

#include <sys/mman.h>

namespace vellumark::page_advice {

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

} // namespace vellumark::page_advice
