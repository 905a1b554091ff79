// The aliases of a template: what each reads under the lock, and what each
// writes in its place once the lock is let go.
#pragma once

#include <cstddef>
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
// Every page starts with a zeroed one. As a page writes no table after the
// check and holds the lock throughout, what the first pass loaded is taken
// again, not read again: a best slot (bestLoaded) for every later field of
// it, the all-time table read whole once, at its first field (allRead), of
// which the first allWhole slots were read whole (the today table's slots
// come from the check), the list's position bytes read once, at the first
// list (positionsRead, of which positionsHeld were read), and each list
// record stored once in its short form (listStored; listFilled bytes of
// them so far). The list is read through a window that holds windowFilled
// of its bytes from windowStart, and its stream stands at listStreamAt
// (-1: not known). The second pass decodes a best record once for the
// fields of its slot that follow one another (bestShown: 1 + its table's
// number times BEST_SLOTS + its slot; 0 before the first).
struct PageState {
	int rendering;
	long long plainFrom;
	long long steps;
	long long stopStep;
	const char *stopMessage;
	int counterLoaded;
	int tablesChecked;
	unsigned char bestLoaded[2][BEST_SLOTS];
	int bestShown;
	unsigned char positionLoaded[LEVELS];
	unsigned char ringLoaded[LIST_SLOTS];
	int allRead;
	int allWhole;
	int positionsRead;
	int positionsHeld;
	unsigned char listStored[LIST_SLOTS];
	size_t listFilled;
	long long windowStart;
	size_t windowFilled;
	long long listStreamAt;
};

// One step of the page: the second pass ends at the first pass's error.
void pageStep(PageState *page);

void processCounter(const Alias *alias, PageState *page);
void processBest(const Alias *alias, PageState *page);
