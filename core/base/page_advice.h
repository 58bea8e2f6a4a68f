// Asks the kernel to back a large, freshly reserved list with huge pages, and hands back the
// pages of room a list no longer needs. A long chat's records
// are written once from start to end into the list reserved for them, and faulting that list in
// 4 KiB at a time can cost more than producing the records.
#pragma once

#include <cstddef>

namespace vellumark::PageAdvice {

// Only the whole 2 MiB pages inside [data, data + bytes) are advised, and only for lists of
// 8 MiB or more; the advice never changes the contents, and a kernel without it ignores it.
void adviseHugePages(const void* data, std::size_t bytes) noexcept;

// Hands the whole pages inside [data, data + bytes) back to the kernel: memory that is still
// allocated but whose contents are no longer needed, such as the room a list has given up at
// its end. The range stays usable; a page touched again reads as zeros. Bytes of the pages at
// either edge that the range only partly covers are kept.
void releasePages(void* data, std::size_t bytes) noexcept;

} // namespace vellumark::PageAdvice
