// The page as it was made before it read its template twice: formatted
// under the lock, the whole response held to the end. Kept as the model
// that fuzz-page holds the page against, unchanged but for its namespace
// and for its response, which streams from the header block on: the
// response module holds no whole page any more, and the harness's capture
// takes the same bytes either way.
#include "previousAlias.h"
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

namespace previous {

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

// The report of an alias that is none, whatever the grammar's reason: the
// parse error, at the moment its rule is looked at.
static void refuseInvalid(const Alias *alias)
{
	if (alias->verdict != ALIAS_VALID)
		showError(PARSE_ERROR);
}

// A counter alias. The counter file is loaded, read-only, at the first
// counter alias of the page, before its code is looked at. Its values are
// not range-checked, so year and month are shown in a wider type.
void processCounter(const Alias *alias, PageState *page)
{
	if (!page->counterLoaded) {
		getCounter(0);
		page->counterLoaded = 1;
	}
	refuseInvalid(alias);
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

// One field of a best record: the record of slot 0 to 7 of a best table, or
// "/" when the slot is empty, whatever the field. The record is read unless
// it is the page's best record read last.
static void writeBestField(FILE *table, const Alias *alias, PageState *page)
{
	if (page->bestTable != table || page->bestSlot != alias->slot) {
		if (readRecord(table, 0, alias->slot, &page->best) != 0)
			showError(READ_ERROR);
		page->bestTable = table;
		page->bestSlot = alias->slot;
	}
	const Record &record = page->best;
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
	responseLine(LIST_ENTRY_END);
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

// A best alias. The tables are opened and checked at the first best alias
// of the page, before its kind is looked at; a kind other than '1' to '3'
// writes nothing.
void processBest(const Alias *alias, PageState *page)
{
	if (!page->tablesChecked) {
		checkFiles();
		page->tablesChecked = 1;
	}
	switch (alias->kind) {
	case BEST_ALL_TIME:
	case BEST_TODAY:
		if (alias->verdict == ALIAS_BAD_SLOT)
			showError(PARSE_ERROR);
		writeBestField(alias->kind == BEST_ALL_TIME ? fpAll : fpToday, alias, page);
		break;
	case BEST_LIST:
		refuseInvalid(alias);
		writeList(alias->level);
		break;
	case BEST_NOTHING:
		break;
	}
}

} // namespace previous
