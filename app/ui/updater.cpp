// The update settings and the honest answer about updates.
#include "app/ui/updater.h"

#include "app/model/settings_store.h"
#include "app/model/text_helpers.h"

namespace vellumark::Updater {

namespace {
// Keeps two boolean update preferences in the settings store and supplies the localized texts
// about updates. Both getters go through one helper that falls back to a default when no usable
// value is stored, while the setters write straight to the same keys, so a getter and its setter
// have to go on sharing a key constant. Nothing here acts on the stored values.
constexpr std::string_view automaticKey = "updates.automaticallyChecks";
constexpr std::string_view profileKey = "updates.sendsProfile";

// A missing value or one of another type, such as the string "true" or the number 1, yields
// `fallback` instead of being converted. The type test has to come before `get<bool>()`, which
// throws on a mismatch.
bool flag(const SettingsStore& settings, std::string_view key, bool fallback) {
    auto value = settings.value(key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}
} // namespace

bool automaticallyChecks(const SettingsStore& settings) {
    return flag(settings, automaticKey, true);
}
void setAutomaticallyChecks(SettingsStore& settings, bool value) {
    settings.setValue(automaticKey, value);
}
bool sendsProfile(const SettingsStore& settings) {
    // Off until a boolean is stored, whereas the automatic check counts as on.
    return flag(settings, profileKey, false);
}
void setSendsProfile(SettingsStore& settings, bool value) {
    settings.setValue(profileKey, value);
}

std::string explanation() {
    return localized(
        "Vellumark is updated by your system's package manager, which checks for new "
        "versions on its own schedule. Vellumark itself never connects to the network, "
        "and no system profile is sent.");
}

std::string switchNote() {
    return localized(
        "These two settings are only kept for your package manager's update tools. This build "
        "never checks for updates itself and never sends a system profile, whatever they say.");
}

std::string checkAnswer() {
    return localized(
        "Vellumark is installed and updated by your system's package manager. Use it to "
        "check for and install a newer version.");
}

} // namespace vellumark::Updater
