// Random (version 4) UUIDs for names that must not clash: working folders, temporary files.
#pragma once

#include <string>

namespace vellumark::Uuid {

// A new random UUID in its upper-case text form, 36 characters. The bytes come from the kernel's
// random source; without one, from std::random_device, since names need only differ.
std::string randomString();

} // namespace vellumark::Uuid
