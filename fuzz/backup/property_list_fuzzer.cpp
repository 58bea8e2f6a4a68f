// Feeds arbitrary bytes to the property-list reader as a backup's Info.plist or Manifest.plist
// would come, and reads every value through every accessor: dates, numbers, booleans, text, data,
// references, dictionaries in order.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/property_list.h"
#include "core/base/utf8.h"

namespace {

using vellumark::PropertyListValue;

void readEverything(PropertyListValue value, std::size_t& budget) {
    if (budget == 0)
        return;
    --budget;
    if (auto text = value.string(); text && !vellumark::Utf8::isValid(*text))
        __builtin_trap();
    if (auto date = value.date(); date && !std::isfinite(date->secondsSinceReferenceDate()))
        __builtin_trap();
    auto bytes = value.dataBytes();
    if (auto data = value.data(); data.has_value() != bytes.has_value())
        __builtin_trap();
    value.integer();
    value.number();
    value.boolean();
    value.uid();
    for (const auto& [key, member] : value.dictionaryEntries()) {
        if (!vellumark::Utf8::isValid(key))
            __builtin_trap();
        readEverything(member, budget);
    }
    const std::size_t count = value.arraySize();
    for (std::size_t i = 0; i < count; ++i)
        readEverything(value.arrayItem(i), budget);
    value["Last Backup Date"].date();
    value["IsEncrypted"].boolean();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The backup's own limits, with fewer nodes so that one input stays quick.
    auto list = vellumark::PropertyList::parse(std::span<const std::uint8_t>(data, size),
                                               {vellumark::PropertyList::maximumDepth, 65'536});
    if (!list)
        return 0;
    std::size_t budget = 65'536;
    readEverything(list->root(), budget);
    return 0;
}
