// The SHA-256 of a whole file, read in chunks of 1 MiB so that memory stays flat for files of any
// size: the digests of an export's files and of the source files it read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "core/base/expected.h"

namespace vellumark {

struct FileHashError {
    // `stopped`: the caller's stop was heard before the end of the file.
    enum class Kind { cannotOpen, notARegularFile, readFailed, stopped };

    Kind kind = Kind::cannotOpen;
    // The last path component only; empty when hashing an already open descriptor.
    std::string fileName;
    int errorNumber = 0;

    friend bool operator==(const FileHashError&, const FileHashError&) = default;
};

std::string description(const FileHashError& error);

inline constexpr std::size_t fileHashChunkSize = 1 << 20;

// A stop asked between chunks, so that a long read (a large file on a slow disk) is left within a
// chunk of the ask.
using HashStop = std::function<bool()>;

// 64 lower-case hex digits. Links are followed (the sources hash the files they name); anything
// but a regular file is refused before it is read, so a named pipe never blocks the caller.
Expected<std::string, FileHashError> fileSha256Hex(const std::filesystem::path& path,
                                                   const HashStop& stop = {});

// The same over an open descriptor, from its current position to the end of the file.
Expected<std::string, FileHashError> fileSha256Hex(int descriptor, const HashStop& stop = {});

} // namespace vellumark
