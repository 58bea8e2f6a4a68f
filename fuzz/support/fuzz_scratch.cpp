// The tests' scratch folder, kept for the life of the process.
#include "fuzz/support/fuzz_scratch.h"

#include <system_error>

#include "tests/support/scratch_dir.h"

namespace vellumark::fuzzing {

namespace {

fixtures::ScratchDir& scratch() {
    static fixtures::ScratchDir folder;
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

} // namespace vellumark::fuzzing
