// Software updates: on Linux they come from the system's package manager, so the application
// fetches nothing. The two update settings are kept (a package manager front end may read them)
// and "Check for Updates…" answers honestly.
#pragma once

#include <string>

namespace vellumark {
class SettingsStore;
}

namespace vellumark::Updater {

bool automaticallyChecks(const SettingsStore& settings);
void setAutomaticallyChecks(SettingsStore& settings, bool value);
bool sendsProfile(const SettingsStore& settings);
void setSendsProfile(SettingsStore& settings, bool value);

// The sentence above the two switches: updates come from the package manager, nothing is sent.
std::string explanation();
// The caption under the switches: what keeping them means in this build.
std::string switchNote();
// The answer to "Check for Updates…".
std::string checkAnswer();

} // namespace vellumark::Updater
