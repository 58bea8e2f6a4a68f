// What an ordinary user is refused. The tests also run as root, whom no file permission binds;
// there the look happens in a child process that gave root up first.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace vellumark::Fixtures {

// Takes `path` away from everyone but its owner (root's own 0600 file or 0700 folder when the
// tests run as root; no permission at all for an ordinary user, who owns it), and lets anyone
// list and pass through the folders from `top` down to its parent, so that the refusal is about
// `path` itself. `path` must lie below `top`.
void refuseToOrdinaryUsers(const std::filesystem::path& path, const std::filesystem::path& top);

// Runs `look` as an ordinary user and returns its answer: directly when the tests run as one,
// else in a forked child that drops to nobody and nogroup and hands the answer back through a
// pipe. `look` must not assert: a failure in the child would go unseen, so it describes what it
// saw and the test compares that. Throws when the child cannot drop root or does not finish.
std::string lookAsOrdinaryUser(const std::function<std::string()>& look);

} // namespace vellumark::Fixtures
