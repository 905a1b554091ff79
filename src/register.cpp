// The three score table files and the registration of a finished game.
// "theBest.ini" and "bestToday.ini" hold 8 records, slot k for levelTag k;
// "lastWinner.ini" holds 4 position bytes and then one ring of 100 records
// per level, slot level * 100 + position.
#include "register.h"

#include <cstring>

#include "arguments.h"
#include "body.h"
#include "buffer.h"
#include "dataFile.h"
#include "filelock.h"
#include "http.h"
#include "messages.h"
#include "platform/platform.h"
#include "response.h"
#include "settings.h"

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
static void closeTable(FILE *&table)
{
	FILE *stream = table;
	table = NULL;
	if (closeDataFile(stream) != 0)
		showError(REGIST_FCLOSE_ERROR);
}

// Opens the three table files, creating the missing ones, clears the today
// slots of other days, and leaves the streams at offset 0. The caller holds
// the lock; every failure ends the request.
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
	for (int slot = 0; slot < BEST_SLOTS; slot++) {
		Record stored;
		if (readRecord(fpToday, 0, slot, &stored) != 0)
			showError(REGIST_READ_RECORD_ERROR);
		if (!sameDay(&stored, &empty))
			if (writeRecord(fpToday, 0, slot, &empty) != 0)
				showError(REGIST_WRITE_RECORD_ERROR);
	}

	fpList = openDataFile(LIST_NAME, fillList, &empty, REGIST_CREATE_ERROR, REGIST_FCLOSE_ERROR);

	if (fseek(fpList, 0, SEEK_SET) != 0 || fseek(fpAll, 0, SEEK_SET) != 0 ||
	    fseek(fpToday, 0, SEEK_SET) != 0)
		showError(REGIST_FSEEK_ERROR);
}

// The best-update rule: newRecord takes its levelTag's slot of table when
// the slot is empty or holds a higher score; on equal scores the earlier
// holder stays. Closes table.
void record(FILE *&table, const Record *newRecord, Record *scratch)
{
	if (readRecord(table, 0, newRecord->levelTag, scratch) != 0)
		showError(REGIST_READ_RECORD_ERROR);
	if (scratch->levelTag == EMPTY_LEVEL_TAG || scratch->score > newRecord->score)
		if (writeRecord(table, 0, newRecord->levelTag, newRecord) != 0)
			showError(REGIST_WRITE_RECORD_ERROR);
	closeTable(table);
}

// A registration: the client token and one record form on standard input.
// The body is read, checked, decoded and stamped before the lock is taken;
// then the record enters both best tables where it beats the holder and the
// ring of its level in every case.
void regist(void)
{
	if (argc != 4)
		showError(REGIST_WRONG_ARGS);

	setBinaryInput();
	if (readBody(buffer, TOKEN_SIZE) != TOKEN_SIZE)
		showError(WRONG_CLIENT);
	if (!isClientToken((const unsigned char *)buffer))
		showError(WRONG_CLIENT);
	if (readBody(buffer, RECORD_SIZE) != RECORD_SIZE)
		showError(WRONG_CLIENT);
	Record game, scratch;
	bytesToRecord((const unsigned char *)buffer, &game);
	if (touchRecord(&game) != 0)
		showError(CLOCK_ERROR);

	get_lock();
	checkFiles();
	record(fpAll, &game, &scratch);
	record(fpToday, &game, &scratch);

	unsigned char positions[LEVELS];
	if (fread(positions, 1, LEVELS, fpList) != LEVELS)
		showError(REGIST_FREAD_ERROR);
	int level = game.levelTag & 3;
	positions[level] = (unsigned char)nextRingPosition(positions[level]);
	if (writeRecord(fpList, LIST_BASE, listSlot(level, positions[level]), &game) != 0)
		showError(REGIST_WRITE_RECORD_ERROR);
	if (fseek(fpList, 0, SEEK_SET) != 0)
		showError(REGIST_FSEEK_ERROR);
	if (fwrite(positions, 1, LEVELS, fpList) != LEVELS)
		showError(REGIST_FWRITE_ERROR);
	closeTable(fpList);

	responseLine(OK_ANSWER);
	release_lock();
}

void closeTables(void)
{
	fpAll = fpToday = fpList = NULL;
}
