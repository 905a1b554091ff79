// The three score table files and the registration of a finished game.
#pragma once

#include <cstdio>

#include "dataDirectory.h"
#include "recordFile.h"

// The open table streams, set by checkFiles: the all-time table, the today
// table and the last-winners list.
extern FILE *fpAll;
extern FILE *fpToday;
extern FILE *fpList;

void checkFiles(void);
void record(FILE *&table, const Record *newRecord, Record *scratch);
void regist(void);

// Forgets the table streams for the next request; the release of the lock
// has closed them (closeDataFiles).
void closeTables(void);
