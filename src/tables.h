// The three score table files of the data directory and their open streams,
// which the registration writes and the pages read.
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
const unsigned char *checkedTodayForms(void);
void closeTable(FILE *&table);

// Forgets the table streams for the next request; the release of the lock
// has closed them (closeDataFiles).
void closeTables(void);
