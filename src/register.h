// The registration of a finished game.
#pragma once

#include <cstdio>

#include "recordFile.h"

void record(FILE *&table, const Record *newRecord, Record *scratch);
void regist(void);
