// The aliases of a template: play counts, fields of best records and
// last-winners lists, written in place of the alias. Player texts are
// escaped; configured texts are written as they stand. The first pass of a
// page reads what they show into the memory below, under the lock; the
// second writes them from there.
#include "alias.h"

#include <cstdio>
#include <cstring>

#include "buffer.h"
#include "counter.h"
#include "dataDirectory.h"
#include "dataFile.h"
#include "edition/recordBlock.h"
#include "escape.h"
#include "http.h"
#include "response.h"
#include "messages.h"
#include "siteConfig.h"
#include "tables.h"

// The window through which the list is read: a run of its bytes from
// PageState's windowStart, read in one read of LIST_WINDOW bytes, from
// which the records are shortened. Its size is a multiple of the table
// streams' buffer, so that the runtime reads into it directly; a record cut
// at its end is moved to its start and read on behind it.
enum { LIST_WINDOW = 3 * DATA_STREAM_BUFFER_SIZE };

// What the first pass read, in one block, so that the memory a page writes
// under the lock lies on as few pages as it can: the all-time table's
// record forms as the page read them (PageState tells whether it did, and
// how many it read whole), the list's window, and the list's records in
// their short forms (recordFile.h), one after another in the order read,
// listAt[slot] where a list slot's starts; PageState tells which are
// loaded. At most the three tables, and the window.
static struct {
	unsigned char allForms[BEST_TABLE_SIZE];
	unsigned listAt[LIST_SLOTS];
	unsigned char listWindow[LIST_WINDOW + RECORD_SIZE];
	unsigned char listForms[LIST_SLOTS * SHORT_FORM_SIZE];
} loaded;
static unsigned char *const allForms = loaded.allForms;
static unsigned *const listAt = loaded.listAt;
static unsigned char *const listWindow = loaded.listWindow;
static unsigned char *const listForms = loaded.listForms;

// The position bytes as the first pass read them.
static unsigned char positions[LEVELS];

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

// A walk of a last-winners ring, newest first.
struct RingWalk {
	PageState *page;
	int level;
	int newest;
};

// Reads LIST_WINDOW bytes of the list from offset on into the window, behind
// the keep bytes that it holds already from there. The list's stream
// stands where the page's last read of it ended, or is not known (-1).
static void fillListWindow(PageState *page, long long offset, size_t keep)
{
	page->windowStart = offset;
	page->windowFilled = keep;
	if (page->listStreamAt != offset + (long long)keep) {
		page->listStreamAt = -1;
		if (fseek(fpList, (long)(offset + (long long)keep), SEEK_SET) != 0)
			return;
	}
	size_t got = fread(listWindow + keep, 1, LIST_WINDOW, fpList);
	page->windowFilled += got;
	page->listStreamAt = ferror(fpList) ? -1 : offset + (long long)page->windowFilled;
}

// Stores the short form of the record form of list slot behind the ones
// stored before.
static void storeShortForm(PageState *page, int slot, const unsigned char *form)
{
	listAt[slot] = (unsigned)page->listFilled;
	page->listFilled += shortenForm(form, listForms + page->listFilled);
	page->listStored[slot] = 1;
}

// Shortens the record of list slot into listForms, from the window, which
// is read on or refilled from the record's offset where it does not hold
// the record whole. Returns 0 when the list does not hold it whole or its
// read fails.
static int storeListForm(PageState *page, int slot)
{
	long long offset = LIST_BASE + (long long)slot * RECORD_SIZE;
	long long end = page->windowStart + (long long)page->windowFilled;
	if (offset < page->windowStart || offset + RECORD_SIZE > end) {
		size_t keep = 0;
		if (offset >= page->windowStart && offset < end) {
			keep = (size_t)(end - offset);
			memmove(listWindow, listWindow + (offset - page->windowStart), keep);
		}
		fillListWindow(page, offset, keep);
		if (page->windowFilled < RECORD_SIZE)
			return 0;
	}
	storeShortForm(page, slot, listWindow + (offset - page->windowStart));
	return 1;
}

// Stores the record at ring position of the walk's level, unless the page
// stored it before (a page writes no table after the check), with the run
// of positions from where the walk ends at the latest up to it, which the
// walk then takes from listForms. A run never reaches below position 0
// nor, once the walk went on from 99, down to the newest position; it ends
// at the first record that the list does not hold whole. A position that
// its run could not store is read again alone, so a short or failing file
// is reported at the same record, in the same words, as a read of each
// record would report it.
static void readListForm(RingWalk *walk, int position)
{
	PageState *page = walk->page;
	int slot = listSlot(walk->level, position);
	if (page->listStored[slot])
		return;
	for (int first = position <= walk->newest ? 0 : walk->newest + 1; first < position; first++)
		if (!page->listStored[listSlot(walk->level, first)] && !storeListForm(page, listSlot(walk->level, first)))
			break;
	if (storeListForm(page, slot))
		return;
	Record record;
	page->listStreamAt = -1;
	if (readRecord(fpList, LIST_BASE, slot, &record) != 0)
		showError(READ_ERROR);
	unsigned char form[RECORD_SIZE];
	recordToBytes(&record, form);
	storeShortForm(page, slot, form);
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

// The record of a best slot that the second pass decoded last (PageState
// tells which).
static Record shownBest;

// The record form of slot 0 to 7 of best table number (0 all-time, 1
// today): the today table's as the check left it, the all-time table's as
// the page read it.
static const unsigned char *bestForm(int number, int slot)
{
	const unsigned char *forms = number == 0 ? allForms : checkedTodayForms();
	return forms + (size_t)slot * RECORD_SIZE;
}

// Loads slot of best table number, unless the page did before, as a page
// writes no table after the check: the today table's slots from the
// check's read, the all-time table's from the page's one read of the whole
// table, made where the stream stands as the check opened it. A slot that
// such a read did not hold whole is read alone, so that a short or failing
// table fails at the same field, in the same words, as a read of each
// record would.
static void loadBestSlot(int number, int slot, PageState *page)
{
	if (page->bestLoaded[number][slot])
		return;
	if (number == 0) {
		if (!page->allRead) {
			page->allWhole = readRecordFormsHere(fpAll, BEST_SLOTS, allForms);
			page->allRead = 1;
		}
		if (slot >= page->allWhole) {
			Record record;
			if (readRecord(fpAll, 0, slot, &record) != 0)
				showError(READ_ERROR);
			recordToBytes(&record, allForms + (size_t)slot * RECORD_SIZE);
		}
	}
	page->bestLoaded[number][slot] = 1;
}

// Loads the slot of a field of best table number (0 all-time, 1 today) and
// makes the field's checks: an empty slot shows "/" whatever the field.
static void readBestField(int number, const Alias *alias, PageState *page)
{
	loadBestSlot(number, alias->slot, page);
	Record record;
	numbersToRecord(bestForm(number, alias->slot), &record);
	if (record.levelTag == EMPTY_LEVEL_TAG)
		return;
	refuseInvalid(alias);
	if (alias->field == FIELD_WEEKDAY)
		getWeekDay(record.weekDay);
}

// One field of a best record, slot 0 to 7 of best table number, or "/" when
// the slot is empty, whatever the field. The record is decoded once for a
// run of fields of the same slot.
static void writeBestField(int number, const Alias *alias, PageState *page)
{
	if (!page->bestLoaded[number][alias->slot])
		refuseMissing(page);
	int shown = 1 + number * BEST_SLOTS + alias->slot;
	if (page->bestShown != shown) {
		bytesToRecord(bestForm(number, alias->slot), &shownBest);
		page->bestShown = shown;
	}
	const Record &record = shownBest;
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
		readListForm(walk, position);
		page->ringLoaded[slot] = 1;
	} else if (!page->ringLoaded[slot]) {
		refuseMissing(page);
	}
	Record record;
	const unsigned char *form = listForms + listAt[slot];
	if (page->rendering)
		shortFormToRecord(form, &record);
	else
		numbersToRecord(form, &record);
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
// is none. The first pass reads the position bytes at the page's first
// list, with the records behind them that the window holds, where the check
// left the list's stream: at its first byte.
static void visitList(int level, PageState *page)
{
	if (!page->rendering) {
		if (!page->positionsRead) {
			fillListWindow(page, 0, 0);
			page->positionsHeld = page->windowFilled < LEVELS ? (int)page->windowFilled : LEVELS;
			memcpy(positions, listWindow, (size_t)page->positionsHeld);
			page->positionsRead = 1;
		}
		if (level >= page->positionsHeld)
			showError(READ_ERROR);
		if (positions[level] >= RING_SIZE)
			showError(POSITION_ERROR);
		page->positionLoaded[level] = 1;
	} else if (!page->positionLoaded[level]) {
		refuseMissing(page);
	}
	RingWalk walk;
	walk.page = page;
	walk.level = level;
	walk.newest = positions[level];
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
		page->listStreamAt = 0;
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
