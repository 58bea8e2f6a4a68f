// The folder is made in /dev/shm where the system has it: the readers and the export sync what
// they write, and on a disk those syncs, not the code under test, would set the pace (a fifth of
// the executions for the WhatsApp database target).
#include "fuzz/support/fuzz_scratch.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vellumark::Fuzzing {

namespace {

std::filesystem::path base() {
    std::error_code ignored;
    if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", ignored))
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (base() / "vellumark-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create the fuzzing scratch folder");
        path_ = pattern;
    }
    ~ScratchFolder() {
        clearScratchFolder();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

const ScratchFolder& scratch() {
    static const ScratchFolder folder;
    return folder;
}

} // namespace

const std::filesystem::path& scratchFolder() {
    return scratch().path();
}

void clearScratchFolder() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(scratchFolder(), ignored)) {
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

} // namespace vellumark::Fuzzing
