// The aliases of a template: what each writes in its place.
#pragma once

// What a page has loaded so far. Every page starts with a zeroed one: the
// counter file is loaded, read-only, at the page's first counter alias and
// the table files are checked at its first best alias.
struct PageState {
	int counterLoaded;
	int tablesChecked;
};

void processCounter(char code, PageState *page);
void processBest(const char code[3], PageState *page);
int outputRecord(int level, int position);
