// The three score table files and the registration of a finished game.
#pragma once

#include <cstdio>

#include "recordFile.h"

enum { BEST_SLOTS = 8, RING_SIZE = 100, LEVELS = 4, LIST_BASE = 4 };

// The open table streams, set by checkFiles: the all-time table
// "theBest.ini", the today table "bestToday.ini" and the last-winners list
// "lastWinner.ini".
extern FILE *fpAll;
extern FILE *fpToday;
extern FILE *fpList;

void checkFiles(void);
void record(FILE *table, const Record *newRecord, Record *scratch);
void regist(void);
