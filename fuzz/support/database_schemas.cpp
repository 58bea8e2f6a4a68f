// The Messages tables come from the tests' builder, so both always create the same columns; the
// WhatsApp builder keeps its list to itself, so it is repeated here in the order of its tables.
#include "fuzz/support/database_schemas.h"

#include "tests/support/chat_db_builder.h"

namespace vellumark::Fuzzing {

const std::vector<TableColumns>& chatDBTables() {
    static const std::vector<TableColumns> tables = [] {
        std::vector<TableColumns> list;
        for (const auto& [table, columns] : Fixtures::ChatDBBuilder::fullSchema()) {
            TableColumns entry{table, {"ROWID"}};
            entry.columns.insert(entry.columns.end(), columns.begin(), columns.end());
            list.push_back(std::move(entry));
        }
        return list;
    }();
    return tables;
}

const std::vector<TableColumns>& chatStorageTables() {
    static const std::vector<TableColumns> tables{
        {"ZWACHATSESSION",
         {"Z_PK", "Z_ENT", "ZCONTACTJID", "ZPARTNERNAME", "ZSESSIONTYPE", "ZGROUPINFO", "ZREMOVED",
          "ZLASTMESSAGEDATE"}},
        {"ZWAGROUPMEMBER", {"Z_PK", "ZCHATSESSION", "ZMEMBERJID", "ZCONTACTNAME", "ZFIRSTNAME"}},
        {"ZWAPROFILEPUSHNAME", {"Z_PK", "ZJID", "ZPUSHNAME"}},
        {"ZWAMEDIAITEM",
         {"Z_PK", "ZMESSAGE", "ZMEDIALOCALPATH", "ZVCARDSTRING", "ZVCARDNAME", "ZTITLE",
          "ZFILESIZE", "ZLATITUDE", "ZLONGITUDE"}},
        {"ZWAMESSAGE",
         {"Z_PK", "Z_ENT", "ZCHATSESSION", "ZISFROMME", "ZMESSAGEDATE", "ZSENTDATE", "ZTEXT",
          "ZMESSAGETYPE", "ZGROUPEVENTTYPE", "ZGROUPMEMBER", "ZMEDIAITEM", "ZSTANZAID", "ZFROMJID",
          "ZTOJID", "ZPUSHNAME", "ZPARENTMESSAGE"}},
    };
    return tables;
}

} // namespace vellumark::Fuzzing
