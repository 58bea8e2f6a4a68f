// Feeds arbitrary bytes through the chat-export analysis and the parse pass, through both the
// copying and the taking entry points, at a fixed instant so that a run can be replayed. The
// first byte picks the answers: date order, calendar, loose lines, whether the colon names are
// confirmed or refused, and which meaning each unknown time word gets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/utf8.h"
#include "core/whatsapp/whatsapp_export_parser.h"

using namespace vellumark;
using namespace vellumark::WhatsApp;

namespace {

// 2026-06-15 12:00 UTC.
const Date kNow = Date::fromUnixSeconds(1781524800.0);

void require(bool condition) {
    if (!condition)
        std::abort();
}

WhatsAppParseOptions answers(std::uint8_t choice, std::uint8_t more,
                             const WhatsAppExportAnalysis& analysis) {
    WhatsAppParseOptions options;
    static constexpr const char* zones[] = {"UTC", "Europe/Berlin", "America/Sao_Paulo",
                                            "Asia/Tehran"};
    options.timeZone = zones[choice & 3];
    auto orders = allCases<WhatsAppDateOrder>();
    if (choice & 4)
        options.dateOrder = orders[(choice >> 3) % orders.size()];
    auto calendars = allCases<WhatsAppCalendarChoice>();
    options.calendar = calendars[(choice >> 5) % calendars.size()];
    options.readLooseLines = (choice & 0x80) != 0;
    auto periods = allCases<WhatsAppDayPeriodChoice>();
    std::size_t k = more;
    for (const std::string& word : analysis.unknownTimeMarkers)
        options.dayPeriods[word] = periods[k++ % periods.size()];
    // Each colon-name question answered yes or no by its own bit.
    std::size_t bit = 0;
    for (const WhatsAppColonName& question : analysis.colonNameQuestions) {
        if ((more >> (bit++ % 8)) & 1)
            options.colonNames.insert(question.longName);
    }
    return options;
}

void checkChat(const WhatsAppParsedChat& chat) {
    for (const WhatsAppParsedItem& item : chat.items) {
        require(Utf8::isValid(item.text));
        if (item.sender)
            require(Utf8::isValid(*item.sender));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t choice = data[0];
    const std::uint8_t more = data[1];
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const bool taking = (more & 0x80) != 0;

    auto raw = taking ? WhatsAppExportParser::analyze(std::string(text), {}, kNow)
                      : WhatsAppExportParser::analyze(text, {}, kNow);
    if (!raw)
        return 0;
    require(Utf8::isValid(raw->bytes));
    const auto sample = WhatsAppExportParser::unreadableDateSample(raw->bytes);
    require(!sample || Utf8::isValid(*sample));

    WhatsAppParseOptions options = answers(choice, more, raw->analysis);
    NameSet names = {"IMG-0001.jpg", "notes"};
    auto copied = WhatsAppExportParser::parse(*raw, options, names, {}, kNow);
    if (copied)
        checkChat(*copied);
    if (taking) {
        // The taking pass must read the same chat as the copying one.
        auto taken = WhatsAppExportParser::parse(std::move(*raw), options, names, {}, kNow);
        require(copied.has_value() == taken.has_value());
        if (taken)
            require(*taken == *copied);
    }
    return 0;
}
