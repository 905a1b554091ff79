// The aliases of a template: play counts, fields of best records and
// last-winners lists, written in place of the alias. Player texts are
// escaped; configured texts are written as they stand. The first pass of a
// page reads what they show into the memory below, under the lock; the
// second writes them from there.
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
#include "siteConfig.h"
#include "tables.h"

// What the first pass read: the records of both best tables (all-time,
// today) by slot, the position bytes, and the list's record forms by list
// slot, into which the runs of a ring walk are read; PageState tells which
// are loaded. At most the three tables.
static Record bestRecords[2][BEST_SLOTS];
static unsigned char positions[LEVELS];
static unsigned char ringForms[LIST_SLOTS][RECORD_SIZE];

// Writes the escaped form of a player's text at once.
static void writeEscaped(const char *text)
{
	size_t length = convertString(text);
	responseWrite(buffer, length);
}

void pageStep(PageState *page)
{
	page->steps++;
	if (page->rendering && page->steps == page->stopStep)
		showError(page->stopMessage);
}

// The end of a second pass that needs what the first did not load: the
// first pass's error when the page is written up to it, else the read
// error.
static void refuseMissing(const PageState *page)
{
	showError(page->stopMessage != NULL ? page->stopMessage : READ_ERROR);
}

// A walk of a last-winners ring, newest first, which reads the records ahead
// in runs: the run of ring positions from the one asked for down to where
// the walk ends at the latest is read at once, under the lock, and the
// positions below it are then taken from the run. first and count are the
// positions the run holds.
struct RingWalk {
	PageState *page;
	int level;
	int newest;
	int first;
	int count;
};

// Reads the record form at ring position of the walk's level into
// ringForms. A run never reaches below position 0 nor, once the walk went
// on from 99, down to the newest position. A position that its run could
// not read whole is read again alone, so a short or failing file is
// reported at the same record, in the same words, as a read of each record
// would report it.
static void readListForm(RingWalk *walk, int position)
{
	if (position >= walk->first && position < walk->first + walk->count)
		return;
	int first = position <= walk->newest ? 0 : walk->newest + 1;
	walk->first = first;
	walk->count = readRecordForms(fpList, LIST_BASE, listSlot(walk->level, first), position - first + 1,
				      ringForms[listSlot(walk->level, first)]);
	if (position >= first + walk->count) {
		Record record;
		if (readRecord(fpList, LIST_BASE, listSlot(walk->level, position), &record) != 0)
			showError(READ_ERROR);
		recordToBytes(&record, ringForms[listSlot(walk->level, position)]);
	}
}

// The report of an alias that is none, whatever the grammar's reason: the
// parse error, at the moment its rule is looked at.
static void refuseInvalid(const Alias *alias)
{
	if (alias->verdict != ALIAS_VALID)
		showError(PARSE_ERROR);
}

// A counter alias. The counter file is loaded, read-only, at the first
// counter alias of the page, before its code is looked at. Its values are
// not range-checked, so year and month are shown in a wider type. The first
// pass looks the weekday up as the second writes it.
void processCounter(const Alias *alias, PageState *page)
{
	if (!page->counterLoaded) {
		if (page->rendering)
			refuseMissing(page);
		getCounter(0);
		page->counterLoaded = 1;
	}
	refuseInvalid(alias);
	if (!page->rendering) {
		if (alias->counter == COUNT_WEEKDAY)
			getWeekDay(weekDay);
		return;
	}
	switch (alias->counter) {
	case COUNT_TOTAL: responseNumber(countNumber, 0); break;
	case COUNT_TODAY: responseNumber(countNumberToday, 0); break;
	case COUNT_YEAR: responseNumber(year + 1900LL, 0); break;
	case COUNT_MONTH: responseNumber(month + 1LL, 0); break;
	case COUNT_DAY: responseNumber(day, 0); break;
	case COUNT_HOUR: responseNumber(hour, 0); break;
	case COUNT_MINUTE: responseNumber(minute, 2); break;
	case COUNT_WEEKDAY: responseText(getWeekDay(weekDay)); break;
	}
}

// The all-time table's record forms as the page read them (PageState tells
// whether it did, and how many it read whole).
static unsigned char allForms[BEST_TABLE_SIZE];

// The record of slot 0 to 7 of a best table into record: from the check's
// read of the today table, or from the page's one read of the whole
// all-time table, made where the stream stands as the check opened it. A
// slot that such a read did not hold whole is read alone, so that a short
// or failing table fails at the same field, in the same words, as a read of
// each record would.
static void readBestRecord(FILE *table, int slot, PageState *page, Record *record)
{
	const unsigned char *forms = checkedTodayForms();
	int whole = BEST_SLOTS;
	if (table != fpToday) {
		if (!page->allRead) {
			page->allWhole = readRecordFormsHere(table, BEST_SLOTS, allForms);
			page->allRead = 1;
		}
		forms = allForms;
		whole = page->allWhole;
	}
	if (slot < whole)
		bytesToRecord(forms + (size_t)slot * RECORD_SIZE, record);
	else if (readRecord(table, 0, slot, record) != 0)
		showError(READ_ERROR);
}

// Reads slot of best table number (0 all-time, 1 today) for a field, unless
// it is the record read last, and makes the field's checks: an empty slot
// shows "/" whatever the field.
static void readBestField(int number, const Alias *alias, PageState *page)
{
	FILE *table = number == 0 ? fpAll : fpToday;
	Record &record = bestRecords[number][alias->slot];
	if (page->bestTable != table || page->bestSlot != alias->slot) {
		page->bestLoaded[number][alias->slot] = 0;
		readBestRecord(table, alias->slot, page, &record);
		page->bestLoaded[number][alias->slot] = 1;
		page->bestTable = table;
		page->bestSlot = alias->slot;
	}
	if (record.levelTag == EMPTY_LEVEL_TAG)
		return;
	refuseInvalid(alias);
	if (alias->field == FIELD_WEEKDAY)
		getWeekDay(record.weekDay);
}

// One field of a best record, slot 0 to 7 of best table number, or "/" when
// the slot is empty, whatever the field.
static void writeBestField(int number, const Alias *alias, const PageState *page)
{
	if (!page->bestLoaded[number][alias->slot])
		refuseMissing(page);
	const Record &record = bestRecords[number][alias->slot];
	if (record.levelTag == EMPTY_LEVEL_TAG) {
		responseText(EMPTY_SLOT_FIELD);
		return;
	}
	refuseInvalid(alias);
	int tag = record.levelTag >> 2;
	switch (alias->field) {
	case FIELD_MESSAGE: writeEscaped(record.message); break;
	case FIELD_LEVEL: responseText(getLevel(record.levelTag & 3)); break;
	case FIELD_TAG:
		responseText(TAG_IMAGE_HEAD);
		responseText(getTagImage(tag));
		responseText(TAG_IMAGE_ALT);
		responseText(getTagName(tag));
		responseText(TAG_IMAGE_END);
		break;
	case FIELD_SCORE: responseNumber(record.score, 0); break;
	case FIELD_YEAR: responseNumber(record.year + 1900, 0); break;
	case FIELD_MONTH: responseNumber(record.month + 1, 0); break;
	case FIELD_DAY: responseNumber(record.day, 0); break;
	case FIELD_HOUR: responseNumber(record.hour, 0); break;
	case FIELD_MINUTE: responseNumber(record.minute, 2); break;
	case FIELD_NAME: writeEscaped(record.name); break;
	case FIELD_WEEKDAY: responseText(getWeekDay(record.weekDay)); break;
	}
}

// One entry of the list whose walk context points to, a step of the page:
// read into memory (first pass) or written from it (second), the record
// block and a line break; 0 for an empty slot, which ends the list and of
// which nothing is written. The record block is one step more, which the
// second pass never ends at: the first pass looks its weekday up, and the
// second meets a bad one inside the block, behind the rows before it.
static int visitListEntry(int position, void *context)
{
	RingWalk *walk = (RingWalk *)context;
	PageState *page = walk->page;
	pageStep(page);
	int slot = listSlot(walk->level, position);
	if (!page->rendering) {
		page->ringLoaded[slot] = 0;
		readListForm(walk, position);
		page->ringLoaded[slot] = 1;
	} else if (!page->ringLoaded[slot]) {
		refuseMissing(page);
	}
	Record record;
	bytesToRecord(ringForms[slot], &record);
	page->steps++;
	if (record.levelTag == EMPTY_LEVEL_TAG)
		return 0;
	if (!page->rendering) {
		getWeekDay(record.weekDay);
		return 1;
	}
	writeRecordBlock(&record);
	responseLine(LIST_ENTRY_END);
	return 1;
}

// The last-winners list of level 0 to 3, newest first, walking the ring back
// from its position byte until the first empty slot; nullString when there
// is none. The first pass reads the position byte.
static void visitList(int level, PageState *page)
{
	if (!page->rendering) {
		unsigned char position;
		if (fseek(fpList, level, SEEK_SET) != 0)
			showError(SEEK_ERROR);
		if (fread(&position, 1, 1, fpList) != 1)
			showError(READ_ERROR);
		if (position >= RING_SIZE)
			showError(POSITION_ERROR);
		positions[level] = position;
		page->positionLoaded[level] = 1;
	} else if (!page->positionLoaded[level]) {
		refuseMissing(page);
	}
	RingWalk walk;
	walk.page = page;
	walk.level = level;
	walk.newest = positions[level];
	walk.first = 0;
	walk.count = 0;
	if (walkRing(positions[level], visitListEntry, &walk) == 0 && page->rendering)
		responseLine(nullString);
}

// A best alias. The tables are opened and checked at the first best alias
// of the page, before its kind is looked at; a kind other than '1' to '3'
// writes nothing.
void processBest(const Alias *alias, PageState *page)
{
	if (!page->tablesChecked) {
		if (page->rendering)
			refuseMissing(page);
		checkFiles();
		page->tablesChecked = 1;
	}
	switch (alias->kind) {
	case BEST_ALL_TIME:
	case BEST_TODAY: {
		if (alias->verdict == ALIAS_BAD_SLOT)
			showError(PARSE_ERROR);
		int number = alias->kind == BEST_ALL_TIME ? 0 : 1;
		if (page->rendering)
			writeBestField(number, alias, page);
		else
			readBestField(number, alias, page);
		break;
	}
	case BEST_LIST:
		refuseInvalid(alias);
		visitList(alias->level, page);
		break;
	case BEST_NOTHING:
		break;
	}
}
