// The progress callback carries the hook; the text copy's step is heard through the file system
// faults' look at every name made.
#include "tests/core/export/export_runs.h"

#include <algorithm>

#include <sys/stat.h>

#include "tests/core/export/file_system_faults.h"

namespace vellumark::Fixtures::ExportRuns {

const Date exportDate = Date::fromUnixSeconds(1709467200 + 86400 * 4);
// Follows from the fixture's exhibit label, its title with the secret name hidden, and the dates
// of m0 and m9.
const std::string finalName = "B-7 - Trip with [Redacted] - 2024-03-03 to 2024-03-05";

Expected<ExportSummary, ExportFailure> run(const ExportFixture& f,
                                           const std::function<void(const std::string&)>& hook) {
    StandInRenderer renderer;
    return exportConversation(
        f.request, f.conversation, f.merged, f.calls, f.sources, exportDate, f.environment,
        [&](double, const std::string& text) {
            // Calling an empty std::function would throw, and the default hook is empty.
            if (hook)
                hook(text);
        },
        renderer);
}

Expected<ExportSummary, ExportFailure> runActingAt(const ExportFixture& f, std::string_view step,
                                                   const std::function<void()>& act) {
    bool acted = false;
    auto at = [&](std::string_view reached) {
        if (!acted && reached == step) {
            // Set before the call, so that a file made by act itself cannot set it off again.
            acted = true;
            act();
        }
    };
    // Must outlive the run below. It shares the flag with the progress hook, so act runs at most
    // once.
    FileSystemFaults::Watching watching([&](std::string_view name) {
        if (name.find("Messages as text.txt") != std::string_view::npos)
            at(textCopyStep);
    });
    return run(f, at);
}

std::string failureText(const Expected<ExportSummary, ExportFailure>& result) {
    if (result)
        return "finished at " + result->folderURL.string();
    return description(result.error());
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened gives an empty list, the same as an empty folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> visibleEntries(const std::filesystem::path& folder) {
    auto names = entries(folder);
    std::erase_if(names, [](const std::string& name) { return name.starts_with('.'); });
    return names;
}

mode_t modeOf(const std::filesystem::path& path) {
    // Zeroed so that a failed lstat yields mode 0. A symbolic link reports its own mode, not its
    // target's.
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

mode_t creationMask() {
    // The mask can be read only by setting it, so it is put back at once.
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

std::string nameOf(int fd) {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? std::string() : path.filename().string();
}

} // namespace vellumark::Fixtures::ExportRuns
