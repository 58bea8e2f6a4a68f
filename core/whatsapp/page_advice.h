// Asks the kernel to back a large, freshly reserved list with huge pages: a long chat's header and
// item lists are written once from start to end, and faulting them in 4 KiB at a time costs more
// than the parsing itself.
#pragma once

#include <cstddef>

namespace vellumark::whatsapp::page_advice {

// Only the whole 2 MiB pages inside [data, data + bytes) are advised, and only for lists of several
// MiB; the advice never changes the contents, and a kernel without it simply ignores it.
void adviseHugePages(const void* data, std::size_t bytes) noexcept;

} // namespace vellumark::whatsapp::page_advice
