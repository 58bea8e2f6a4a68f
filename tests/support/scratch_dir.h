// A private scratch folder for one test, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string_view>

namespace vellumark::Fixtures {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes bytes to a file below the folder, creating the folders on the way.
    std::filesystem::path write(std::string_view relativePath, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

} // namespace vellumark::Fixtures
