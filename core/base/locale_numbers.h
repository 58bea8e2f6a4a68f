// Counts written as the user's locale writes them, digits grouped: the window's sentences and the
// core's notes and messages show a count the same way. The C locale, which names no language or
// region of the user, groups as English does.
#pragma once

#include <cstdint>
#include <string>

namespace vellumark {

// The count in the current locale's default integer form, digits grouped ("1,234" in English).
// The C locale (ICU's en_US_POSIX) groups as English does.
std::string formattedCount(std::int64_t count);

// Whether the process runs in the C locale, which names no language or region of the user.
bool isPosixLocale();

} // namespace vellumark
