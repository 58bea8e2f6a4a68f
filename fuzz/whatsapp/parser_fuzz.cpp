// Feeds arbitrary bytes through the chat-export analysis and the parse pass. The first byte picks
// the answers (date order, calendar, loose lines), and every time word the analysis asks about is
// answered, so that the parse pass runs on as many inputs as possible.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/whatsapp/whatsapp_export_parser.h"

using namespace vellumark::whatsapp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    auto raw = WhatsAppExportParser::analyze(text);
    if (!raw)
        return 0;
    (void)WhatsAppExportParser::unreadableDateSample(raw->bytes);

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
    std::size_t k = 0;
    for (const std::string& word : raw->analysis.unknownTimeMarkers)
        options.dayPeriods[word] = periods[k++ % periods.size()];
    for (const WhatsAppColonName& question : raw->analysis.colonNameQuestions)
        options.colonNames.insert(question.longName);

    NameSet names = {"IMG-0001.jpg", "notes"};
    auto chat = WhatsAppExportParser::parse(*raw, options, names);
    if (chat) {
        for (const WhatsAppParsedItem& item : chat->items)
            (void)item.text.size();
    }
    return 0;
}
