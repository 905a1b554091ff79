// The page as it was made before it read its template twice: formatted
// under the lock, the whole response held to the end. Kept as the model
// that fuzz-page holds the page against, unchanged but for its namespace
// and for its response, which streams from the header block on: the
// response module holds no whole page any more, and the harness's capture
// takes the same bytes either way.
#pragma once

#include <cstdio>
#include "aliasGrammar.h"
#include "recordFile.h"

namespace previous {

// What a page has loaded so far. Every page starts with a zeroed one: the
// counter file is loaded, read-only, at the page's first counter alias and
// the table files are checked at its first best alias. The best record read
// last is kept with its table (NULL before the first) and slot: the next
// field of the same slot shows it again, as a page writes no table after
// the check and holds the lock throughout.
struct PageState {
	int counterLoaded;
	int tablesChecked;
	FILE *bestTable;
	int bestSlot;
	Record best;
};

void processCounter(const Alias *alias, PageState *page);
void processBest(const Alias *alias, PageState *page);

} // namespace previous
