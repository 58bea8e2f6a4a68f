// The version and build number this build was configured with: the project's version, kept once in
// the top-level CMakeLists.txt, and the commit count of the checkout ("0" for a tree without its
// git history). The definitions are generated into the build folder.
#pragma once

#include <string_view>

namespace vellumark::BuildStamp {

// "0.1.0"
std::string_view version();
// "512"
std::string_view build();

} // namespace vellumark::BuildStamp
