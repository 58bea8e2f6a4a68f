// Opens arbitrary bytes as a .zip and extracts every usable entry, so that every bound of the
// reader (end records, ZIP64, directory, names, overlaps, local headers, DEFLATE) meets hostile
// input. The byte limit is scaled down so that a forged size cannot make a run slow.
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "core/whatsapp/whatsapp_zip_archive.h"

using namespace vellumark;
using namespace vellumark::WhatsApp;

namespace {
constexpr std::uint64_t byteLimit = 4u << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = memfd_create("zip-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t written = 0;
    while (written < size) {
        ssize_t count = write(fd, data + written, size - written);
        if (count <= 0)
            break;
        written += static_cast<std::size_t>(count);
    }
    auto archive = WhatsAppZipArchive::open("/proc/self/fd/" + std::to_string(fd));
    if (archive) {
        std::uint64_t total = 0;
        for (const auto& entry : (*archive)->entries()) {
            ignoreResult((*archive)->streamEntry(
                entry, byteLimit, {},
                [&](std::span<const std::uint8_t> chunk) -> Expected<void, WhatsAppSourceError> {
                    total += chunk.size();
                    return {};
                }));
            if ((*archive)->entry(entry.name) == nullptr)
                __builtin_trap();
        }
        if (!(*archive)->entries().empty())
            ignoreResult((*archive)->entryData((*archive)->entries().front(), byteLimit, {}));
    }
    close(fd);
    return 0;
}
