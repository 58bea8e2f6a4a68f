// Feeds arbitrary bytes to the write-ahead log check as the contents of a "-wal" file.
#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#include "core/storage/sqlite_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = memfd_create("chat.db-wal", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t written = 0;
    while (written < size) {
        ssize_t count = write(fd, data + written, size - written);
        if (count <= 0)
            break;
        written += static_cast<std::size_t>(count);
    }
    auto issue = vellumark::SQLiteReader::checkWALFrames(fd, "chat.db-wal");
    if (issue && *issue && !issue->value().starts_with("chat.db-wal "))
        __builtin_trap();
    close(fd);
    return 0;
}
