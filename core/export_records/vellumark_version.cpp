// The running application's version: the version and build number compiled into this build.
#include "core/export_records/vellumark_version.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "core/base/application_identifier.h"
#include "core/base/casing.h"
#include "core/export_records/build_stamp.h"

namespace vellumark {

// Decides which version and build the outputs print and how the pair is written to and read from
// JSON. An identifier without the product name gives the development pair even when a version and
// build are passed in. With the product name, a null pointer replaces only its own part, so a null
// version with build "57" prints as "Vellumark development (57)".
VellumarkVersion VellumarkVersion::fromBundle(std::string_view identifier,
                                              const std::string* version,
                                              const std::string* build) {
    std::string lower = Casing::asciiLowercased(identifier);
    if (lower.find("vellumark") == std::string::npos)
        return {"development", "0"};
    return {version ? *version : "development", build ? *build : "0"};
}

VellumarkVersion VellumarkVersion::current() {
    // The version and build are those this build was configured with.
    const std::string version(BuildStamp::version());
    const std::string build(BuildStamp::build());
    return fromBundle(applicationIdentifier, &version, &build);
}

std::string VellumarkVersion::description() const {
    return "Vellumark " + version + " (" + build + ")";
}

std::string VellumarkVersion::detailedDescription() const {
    return "Vellumark " + version + " (build " + build + "), VellumarkCore " +
           std::string(coreVersion);
}

namespace RecordCoding {

nlohmann::json encode(const VellumarkVersion& value) {
    return nlohmann::json{{"version", value.version}, {"build", value.build}};
}

template <>
Expected<VellumarkVersion, RecordDecodingError>
decode<VellumarkVersion>(const nlohmann::json& json) {
    using Kind = RecordDecodingError::Kind;
    if (!json.is_object())
        return Unexpected(RecordDecodingError{Kind::wrongType, ""});
    VellumarkVersion value;
    // Stops at the first key that fails, with the version checked before the build, so an object
    // lacking both reports only "version". Further keys in the object are ignored, and an empty
    // string is accepted as a value.
    for (auto [key, field] :
         {std::pair{"version", &value.version}, std::pair{"build", &value.build}}) {
        auto it = json.find(key);
        if (it == json.end())
            return Unexpected(RecordDecodingError{Kind::missingKey, key});
        if (!it->is_string())
            return Unexpected(RecordDecodingError{Kind::wrongType, key});
        *field = it->get<std::string>();
    }
    return value;
}

} // namespace RecordCoding
} // namespace vellumark
