// "Etc/Unknown" is what ICU returns for an identifier it cannot find.
#include "app/model/time_zones.h"

#include <unicode/unistr.h>

namespace vellumark::TimeZones {

// Everything that accepts an identifier first asks ICU for its canonical name here, so one test
// decides what counts as known. Callers then get either a zone object or an identifier, and an
// unknown input leads both to the system's zone.
bool isKnown(std::string_view identifier) {
    if (identifier.empty())
        return false;
    icu::UnicodeString id = icu::UnicodeString::fromUTF8(
        icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())));
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString canonical;
    UBool isSystem = false;
    icu::TimeZone::getCanonicalID(id, canonical, isSystem, status);
    // Success alone is not enough: the name "Etc/Unknown" is itself an ICU identifier, and it must
    // not count as a zone.
    return U_SUCCESS(status) && canonical != icu::UnicodeString(u"Etc/Unknown");
}

std::unique_ptr<icu::TimeZone> resolve(std::string_view identifier) {
    if (!isKnown(identifier))
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    return std::unique_ptr<icu::TimeZone>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
            icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())))));
}

std::string systemZoneID() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

std::string knownIdentifier(std::string_view identifier) {
    if (isKnown(identifier))
        return std::string(identifier);
    // The system's own identifier is tested too, since ICU may report an unknown one; "UTC" ends
    // the chain.
    std::string system = systemZoneID();
    if (isKnown(system))
        return system;
    return "UTC";
}

} // namespace vellumark::TimeZones
