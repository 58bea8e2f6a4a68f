// The application's identifier, kept once: the running build's version is taken as the product's
// own because of it, and the private folder of the working copies carries it as its name.
#pragma once

#include <string_view>

namespace vellumark {

inline constexpr std::string_view applicationIdentifier = "org.vellumark.Vellumark";

} // namespace vellumark
