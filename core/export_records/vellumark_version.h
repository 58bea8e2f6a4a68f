// The running application's version and build, and the software line every output prints.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/base/expected.h"
#include "core/model/record_coding.h"

namespace vellumark {

struct VellumarkVersion {
    std::string version;
    std::string build;

    static constexpr std::string_view coreVersion = "1.1.2";

    // The application's own version when its identifier names the product ("vellumark" in any
    // case), else "development" and "0". current() gives the version and build number this build
    // was configured with (BuildStamp).
    static VellumarkVersion current();
    static VellumarkVersion fromBundle(std::string_view identifier, const std::string* version,
                                       const std::string* build);

    // "Vellumark 2.1 (57)"
    std::string description() const;
    // "Vellumark 2.1 (build 57), VellumarkCore 1.1.2"
    std::string detailedDescription() const;

    friend bool operator==(const VellumarkVersion&, const VellumarkVersion&) = default;
};

namespace RecordCoding {
nlohmann::json encode(const VellumarkVersion& value);
template <>
Expected<VellumarkVersion, RecordDecodingError>
decode<VellumarkVersion>(const nlohmann::json& json);
} // namespace RecordCoding

} // namespace vellumark

template <> struct std::hash<vellumark::VellumarkVersion> {
    std::size_t operator()(const vellumark::VellumarkVersion& v) const noexcept {
        return std::hash<std::string>{}(v.version) * 31 + std::hash<std::string>{}(v.build);
    }
};
