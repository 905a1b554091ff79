// dump: the files of a data directory shown as the pages read them, as a
// table or as JSON; and the table row of a record, which remove prints too.
#pragma once

#include <string>

#include "recordFile.h"

// The heading of the columns that recordRow fills.
extern const char RECORD_HEADING[];
// One row of the readable table for record.
std::string recordRow(const Record *record);

// dump DATADIR [--json]: prints the tables, the rings and the counter read
// under the lock; returns 0.
int dump(int count, char **words);
extern const char DUMP_USAGE[];
// The description of dump's JSON, which closes the usage text.
extern const char DUMP_JSON_USAGE[];
