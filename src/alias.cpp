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
#include "response.h"
#include "messages.h"
#include "register.h"
#include "siteConfig.h"

// Writes the escaped form of a player's text at once.
static void writeEscaped(const char *text)
{
	size_t length = convertString(text);
	responseWrite(buffer, length);
}

// A walk of a last-winners ring, newest first, which reads the records ahead
// in runs: a run of up to READ_AHEAD ring positions that ends at the one
// asked for is read at once, and the positions below it are then taken from
// the run. first and count are the positions the run holds.
enum { READ_AHEAD = 8 };
struct RingWalk {
	int level;
	int newest;
	int first;
	int count;
	unsigned char forms[READ_AHEAD * RECORD_SIZE];
};

// The record at ring position of the walk's level. A run never reaches
// below position 0 nor, once the walk went on from 99, down to the newest
// position. A position that its run could not read whole is read again
// alone, so a short or failing file is reported at the same record, in the
// same words, as a read of each record would report it.
static void readListRecord(RingWalk *walk, int position, Record *record)
{
	if (position < walk->first || position >= walk->first + walk->count) {
		int low = position <= walk->newest ? 0 : walk->newest + 1;
		int first = position - READ_AHEAD + 1 < low ? low : position - READ_AHEAD + 1;
		walk->first = first;
		walk->count = readRecordForms(fpList, LIST_BASE, listSlot(walk->level, first), position - first + 1,
					      walk->forms);
		if (position >= first + walk->count) {
			if (readRecord(fpList, LIST_BASE, listSlot(walk->level, position), record) != 0)
				showError(READ_ERROR);
			return;
		}
	}
	bytesToRecord(walk->forms + (size_t)(position - walk->first) * RECORD_SIZE, record);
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
	case '1': responseNumber(countNumber, 0); break;
	case '2': responseNumber(countNumberToday, 0); break;
	case '3': responseNumber(year + 1900LL, 0); break;
	case '4': responseNumber(month + 1LL, 0); break;
	case '5': responseNumber(day, 0); break;
	case '6': responseNumber(hour, 0); break;
	case '7': responseNumber(minute, 2); break;
	case '8': responseText(getWeekDay(weekDay)); break;
	default: showError(PARSE_ERROR);
	}
}

// One field of a best record: the record of slot 0 to 7 of a best table, or
// "/" when the slot is empty. The record is read unless it is the page's
// best record read last.
static void writeBestField(FILE *table, int slot, char field, PageState *page)
{
	if (page->bestTable != table || page->bestSlot != slot) {
		if (readRecord(table, 0, slot, &page->best) != 0)
			showError(READ_ERROR);
		page->bestTable = table;
		page->bestSlot = slot;
	}
	const Record &record = page->best;
	if (record.levelTag == EMPTY_LEVEL_TAG) {
		responseText("/");
		return;
	}
	int tag = record.levelTag >> 2;
	switch (field) {
	case '0': writeEscaped(record.message); break;
	case '1': responseText(getLevel(record.levelTag & 3)); break;
	case '2':
		responseText("<img src=\"");
		responseText(getTagImage(tag));
		responseText("\" alt=\"");
		responseText(getTagName(tag));
		responseText("\">");
		break;
	case '3': responseNumber(record.score, 0); break;
	case '4': responseNumber(record.year + 1900, 0); break;
	case '5': responseNumber(record.month + 1, 0); break;
	case '6': responseNumber(record.day, 0); break;
	case '7': responseNumber(record.hour, 0); break;
	case '8': responseNumber(record.minute, 2); break;
	case '9': writeEscaped(record.name); break;
	case 'a': responseText(getWeekDay(record.weekDay)); break;
	default: showError(PARSE_ERROR);
	}
}

// One entry of the list whose walk context points to: the record block and
// a line break, or 0 for an empty slot, which ends the list and of which
// nothing is written.
static int writeListEntry(int position, void *context)
{
	Record record;
	readListRecord((RingWalk *)context, position, &record);
	if (record.levelTag == EMPTY_LEVEL_TAG)
		return 0;
	writeRecordBlock(&record);
	responseLine("<br>");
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
	RingWalk walk;
	walk.level = level;
	walk.newest = position;
	walk.first = 0;
	walk.count = 0;
	if (walkRing(position, writeListEntry, &walk) == 0)
		responseLine(nullString);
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
		writeBestField(kind == '1' ? fpAll : fpToday, selector - '1', field, page);
	} else if (kind == '3') {
		if (selector < '1' || selector > '4')
			showError(PARSE_ERROR);
		writeList(selector - '1');
	}
}

