// The aliases of a template: what each writes in its place.
#pragma once

#include <cstdio>

#include "aliasGrammar.h"
#include "recordFile.h"

// What a page has loaded so far. Every page starts with a zeroed one: the
// counter file is loaded, read-only, at the page's first counter alias and
// the table files are checked at its first best alias. The best record read
// last is kept with its table (NULL before the first) and slot: the next
// field of the same slot shows it again, as a page writes no table after
// the check and holds the lock throughout. For the same reason the
// all-time table is read whole once, at its first field (allRead), of
// which the first allWhole slots were read whole; the today table's slots
// come from the check.
struct PageState {
	int counterLoaded;
	int tablesChecked;
	FILE *bestTable;
	int bestSlot;
	Record best;
	int allRead;
	int allWhole;
};

void processCounter(const Alias *alias, PageState *page);
void processBest(const Alias *alias, PageState *page);
