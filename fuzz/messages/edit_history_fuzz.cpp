// Feeds arbitrary bytes to the edit-history reader as a message row's summary column would come.
// Start it on a copy of seeds/edit_history: the property-list parser is not instrumented.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/utf8.h"
#include "core/messages/messages_database.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellumark;
    const auto versions =
        MessagesDatabase::editHistoryFromSummaryInfo(std::span<const std::uint8_t>(data, size), "");
    for (const auto& version : versions) {
        if (!Utf8::isValid(version.text))
            __builtin_trap();
    }
    return 0;
}
