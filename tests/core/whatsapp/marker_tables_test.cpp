// Every deleted and omitted-media marker of the tables is recognised as written, with a capital
// first letter and behind a trailing full stop (omitted media also inside angle brackets), so that
// the quick test of a line's first letters never turns a marker away.
#include <gtest/gtest.h>

#include "core/whatsapp/import_texts.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp {
namespace {

namespace P = WhatsAppExportParser;
using Kind = WhatsAppLineKind::Case;

std::vector<std::string> writtenForms(const std::string& marker, bool angleForm) {
    std::vector<std::string> forms = {marker, marker + "."};
    std::string capital = marker;
    for (char& c : capital) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
            break;
        }
        if (c != '<' && c != '.' && c != ' ')
            break;
    }
    forms.push_back(capital);
    if (angleForm && !marker.starts_with('<'))
        forms.push_back("<" + marker + ">");
    return forms;
}

TEST(WhatsAppMarkerTables, EveryMarkerIsRecognised) {
    const NameSet none;
    struct Table {
        const char* name;
        const WhatsAppStrings::TextSet& markers;
        Kind kind;
    };
    const std::vector<Table> tables = {
        {"deleted", WhatsAppStrings::deletedMarkers(), Kind::deleted},
        {"omitted media", WhatsAppStrings::mediaOmittedMarkers(), Kind::mediaOmitted},
    };
    for (const Table& table : tables) {
        for (const std::string& marker : table.markers) {
            for (const std::string& form : writtenForms(marker, table.kind == Kind::mediaOmitted)) {
                // A form that is itself listed in the other table answers to that table.
                if (table.kind == Kind::mediaOmitted &&
                    WhatsAppStrings::deletedMarkers().contains(P::trimSpacesAndMarks(form)))
                    continue;
                SCOPED_TRACE(std::string(table.name) + ": " + form);
                WhatsAppParsedItem item =
                    P::classifyBody("Alice: " + form, false, false, none, none);
                EXPECT_EQ(item.kind.kind, table.kind);
            }
        }
    }
}

} // namespace
} // namespace vellumark::WhatsApp
