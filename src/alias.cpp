// The aliases of a template: play counts, fields of best records and
// last-winners lists, written in place of the alias. Player texts are
// escaped; configured texts are written as they stand.
#include "alias.h"

#include <cstdio>

#include "buffer.h"
#include "counter.h"
#include "dataDirectory.h"
#include "edition/recordBlock.h"
#include "escape.h"
#include "http.h"
#include "messages.h"
#include "register.h"
#include "siteConfig.h"

// Writes the escaped form of a player's text at once.
static void writeEscaped(const char *text)
{
	convertString(text);
	fputs(buffer, stdout);
}

// Writes the last-winners record at ring position of level as its record
// block: 0, or -1 for an empty slot, of which nothing is written.
int outputRecord(int level, int position)
{
	Record record;
	if (readRecord(fpList, LIST_BASE, listSlot(level, position), &record) != 0)
		showError(READ_ERROR);
	if (record.levelTag == EMPTY_LEVEL_TAG)
		return -1;
	writeRecordBlock(&record);
	return 0;
}

// A counter alias: code '1' to '8'. The counter file is loaded, read-only, at
// the first counter alias of the page, before its code is looked at. Its
// values are not range-checked, so year and month are shown in a wider type.
void processCounter(char code, PageState *page)
{
	if (!page->counterLoaded) {
		getCounter(0);
		page->counterLoaded = 1;
	}
	switch (code) {
	case '1': printf("%d", countNumber); break;
	case '2': printf("%d", countNumberToday); break;
	case '3': printf("%lld", year + 1900LL); break;
	case '4': printf("%lld", month + 1LL); break;
	case '5': printf("%d", day); break;
	case '6': printf("%d", hour); break;
	case '7': printf("%02d", minute); break;
	case '8': fputs(getWeekDay(weekDay), stdout); break;
	default: showError(PARSE_ERROR);
	}
}

// One field of a best record: the record of slot 0 to 7 of a best table, or
// "/" when the slot is empty.
static void writeBestField(FILE *table, int slot, char field)
{
	Record record;
	if (readRecord(table, 0, slot, &record) != 0)
		showError(READ_ERROR);
	if (record.levelTag == EMPTY_LEVEL_TAG) {
		fputs("/", stdout);
		return;
	}
	int tag = record.levelTag >> 2;
	switch (field) {
	case '0': writeEscaped(record.message); break;
	case '1': fputs(getLevel(record.levelTag & 3), stdout); break;
	case '2': printf("<img src=\"%s\" alt=\"%s\">", getTagImage(tag), getTagName(tag)); break;
	case '3': printf("%d", record.score); break;
	case '4': printf("%d", record.year + 1900); break;
	case '5': printf("%d", record.month + 1); break;
	case '6': printf("%d", record.day); break;
	case '7': printf("%d", record.hour); break;
	case '8': printf("%02d", record.minute); break;
	case '9': writeEscaped(record.name); break;
	case 'a': fputs(getWeekDay(record.weekDay), stdout); break;
	default: showError(PARSE_ERROR);
	}
}

// One entry of the list of the level that context points to: the record
// block and a line break, or 0 for an empty slot, which ends the list.
static int writeListEntry(int position, void *context)
{
	if (outputRecord(*(const int *)context, position) != 0)
		return 0;
	puts("<br>");
	return 1;
}

// The last-winners list of level 0 to 3, newest first, walking the ring back
// from its position byte until the first empty slot; nullString when there
// is none.
static void writeList(int level)
{
	unsigned char position;
	if (fseek(fpList, level, SEEK_SET) != 0)
		showError(SEEK_ERROR);
	if (fread(&position, 1, 1, fpList) != 1)
		showError(READ_ERROR);
	if (position >= RING_SIZE)
		showError(POSITION_ERROR);
	if (walkRing(position, writeListEntry, &level) == 0)
		puts(nullString);
}

// A best alias: kind, selector and field characters. The tables are opened
// and checked at the first best alias of the page, before its kind is looked
// at; a kind other than '1' to '3' writes nothing.
void processBest(const char code[3], PageState *page)
{
	if (!page->tablesChecked) {
		checkFiles();
		page->tablesChecked = 1;
	}
	char kind = code[0], selector = code[1], field = code[2];
	if (kind == '1' || kind == '2') {
		if (selector < '1' || selector > '8')
			showError(PARSE_ERROR);
		writeBestField(kind == '1' ? fpAll : fpToday, selector - '1', field);
	} else if (kind == '3') {
		if (selector < '1' || selector > '4')
			showError(PARSE_ERROR);
		writeList(selector - '1');
	}
}

