// The aliases of a template: what each reads under the lock, and what each
// writes in its place once the lock is let go.
#pragma once

#include <cstdio>

#include "aliasGrammar.h"
#include "dataDirectory.h"
#include "recordFile.h"

// What a page has loaded so far, and where it is. A page runs its template
// twice. The first pass, under the lock, writes nothing: it makes the
// page's side effects where the page reaches them (the counter file loaded,
// read-only, at the first counter alias, the table files checked at the
// first best alias), reads the records, position bytes and counts the
// aliases name into memory, and makes every check the page makes. The
// second, after the release, writes the page from memory. Both count the
// same steps (a refill of the template block, an alias, a list entry), so
// that the second pass ends, in the first one's words, at the step where
// the first met its first error; data the first pass did not load (a
// template changed in place between the passes) ends the page there too.
// plainFrom is the template's offset from which the first pass found no
// "%" any more: the second copies the rest as it stands from the first
// piece or run that starts there or later.
// Every page starts with a zeroed one. While gathering, the best record
// read last is kept with its table (NULL before the first) and slot: the
// next field of the same slot takes it again, as a page writes no table
// after the check and holds the lock throughout. For the same reason the
// all-time table is read whole once, at its first field (allRead), of
// which the first allWhole slots were read whole; the today table's slots
// come from the check.
struct PageState {
	int rendering;
	long long plainFrom;
	long long steps;
	long long stopStep;
	const char *stopMessage;
	int counterLoaded;
	int tablesChecked;
	FILE *bestTable;
	int bestSlot;
	unsigned char bestLoaded[2][BEST_SLOTS];
	unsigned char positionLoaded[LEVELS];
	unsigned char ringLoaded[LIST_SLOTS];
	int allRead;
	int allWhole;
};

// One step of the page: the second pass ends at the first pass's error.
void pageStep(PageState *page);

void processCounter(const Alias *alias, PageState *page);
void processBest(const Alias *alias, PageState *page);
