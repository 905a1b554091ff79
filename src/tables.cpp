// The three score table files. "theBest.ini" and "bestToday.ini" hold 8
// records, slot k for levelTag k; "lastWinner.ini" holds 4 position bytes
// and then one ring of 100 records per level, slot level * 100 + position.
// The messages of their failures name the registration, in the pages too,
// as the program has always written them.
#include "tables.h"

#include <cstring>

#include "dataFile.h"
#include "filelock.h"
#include "http.h"
#include "messages.h"

FILE *fpAll;
FILE *fpToday;
FILE *fpList;

// Writes the empty contents of a best table: 8 copies of the empty record
// that context points to. Returns the message of the first failure, or NULL.
static const char *fillBestTable(FILE *file, const void *context)
{
	const Record *empty = (const Record *)context;
	for (int slot = 0; slot < BEST_SLOTS; slot++)
		if (writeRecord(file, 0, slot, empty) != 0)
			return REGIST_WRITE_RECORD_ERROR;
	return NULL;
}

// Writes the empty contents of the list: four zero position bytes and 400
// copies of the empty record that context points to.
static const char *fillList(FILE *file, const void *context)
{
	const Record *empty = (const Record *)context;
	unsigned char positions[LEVELS] = { 0, 0, 0, 0 };
	if (fwrite(positions, 1, LEVELS, file) != LEVELS)
		return REGIST_FWRITE_ERROR;
	for (int slot = 0; slot < LIST_SLOTS; slot++)
		if (writeRecord(file, LIST_BASE, slot, empty) != 0)
			return REGIST_WRITE_RECORD_ERROR;
	return NULL;
}

// Closes a table stream and forgets it, so that no later close meets it
// again; a failure ends the request.
void closeTable(FILE *&table)
{
	FILE *stream = table;
	table = NULL;
	if (closeDataFile(stream) != 0)
		showError(REGIST_FCLOSE_ERROR);
}

// The today table's record forms as the last check left them: read, and
// the stale slots cleared.
static unsigned char todayForms[BEST_TABLE_SIZE];

// Opens the three table files, creating the missing ones, and clears the
// today slots of other days; the list's stream stands at offset 0, the
// all-time table's as it was opened. The caller holds the lock; a page that
// holds it shared starts again under the exclusive lock at the first file
// to create or slot to clear (needExclusiveLock). Every failure ends the
// request.
void checkFiles(void)
{
	// The empty record of this check, stamped now: what new files are
	// filled with and what stale today slots are cleared to.
	Record empty;
	memset(&empty, 0, sizeof empty);
	empty.levelTag = EMPTY_LEVEL_TAG;
	if (touchRecord(&empty) != 0)
		showError(CLOCK_ERROR);

	fpAll = openDataFile(BEST_TABLE_NAME, fillBestTable, &empty, REGIST_CREATE_ERROR, REGIST_FCLOSE_ERROR);

	fpToday = openDataFile(TODAY_TABLE_NAME, fillBestTable, &empty, REGIST_CREATE_ERROR, REGIST_FCLOSE_ERROR);
	// The eight slots in one read, from the start where the stream just
	// opened stands. A slot that it could not read whole is read again
	// alone, so that a short or failing file fails at the same slot, after
	// the same clearings, as a read of each slot would.
	int whole = readRecordFormsHere(fpToday, BEST_SLOTS, todayForms);
	int cleared = 0;
	for (int slot = 0; slot < BEST_SLOTS; slot++) {
		Record stored;
		unsigned char *form = todayForms + (size_t)slot * RECORD_SIZE;
		if (slot < whole)
			bytesToRecord(form, &stored);
		else if (readRecord(fpToday, 0, slot, &stored) != 0)
			showError(REGIST_READ_RECORD_ERROR);
		if (!sameDay(&stored, &empty)) {
			needExclusiveLock();
			if (writeRecord(fpToday, 0, slot, &empty) != 0)
				showError(REGIST_WRITE_RECORD_ERROR);
			recordToBytes(&empty, form);
			cleared = 1;
		} else if (slot >= whole) {
			recordToBytes(&stored, form);
		}
	}

	fpList = openDataFile(LIST_NAME, fillList, &empty, REGIST_CREATE_ERROR, REGIST_FCLOSE_ERROR);

	// The list is where fopen left it, at offset 0. The today table's
	// clearings are written through, before anything else is done.
	if (cleared && fseek(fpToday, 0, SEEK_SET) != 0)
		showError(REGIST_FSEEK_ERROR);
}

// For the page, which writes no table after the check: it reads the today
// table's slots from here.
const unsigned char *checkedTodayForms(void)
{
	return todayForms;
}

void closeTables(void)
{
	fpAll = fpToday = fpList = NULL;
}
