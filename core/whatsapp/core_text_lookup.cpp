// The parser's sentences go through the core's one string-table lookup.
#include "core/whatsapp/core_text_lookup.h"

#include "core/base/core_strings.h"
#include "core/base/string_table.h"

namespace vellumark::WhatsApp::CoreText {

std::string lookUp(std::string_view key) {
    return StringTables::lookUp(CoreStrings::tableName, key);
}

std::string text(std::string_view key, std::initializer_list<std::string_view> arguments) {
    return CoreStrings::text(key, arguments);
}

} // namespace vellumark::WhatsApp::CoreText
