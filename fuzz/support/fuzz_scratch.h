// One private scratch folder per fuzzing process, removed when the process ends. Targets clear
// what they wrote into it after each input, so it never grows.
#pragma once

#include <filesystem>

namespace vellumark::Fuzzing {

const std::filesystem::path& scratchFolder();
// Removes everything inside the scratch folder.
void clearScratchFolder();

} // namespace vellumark::Fuzzing
