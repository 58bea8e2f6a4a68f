// The tables and columns the database targets fill, in the order their bytes give rows: the
// Messages database of the tests' builder with its row ids, and WhatsApp's chat database.
#pragma once

#include <vector>

#include "fuzz/support/database_rows.h"

namespace vellumark::Fuzzing {

const std::vector<TableColumns>& chatDBTables();
const std::vector<TableColumns>& chatStorageTables();

} // namespace vellumark::Fuzzing
