// The three score table files and the registration of a finished game.
// "theBest.ini" and "bestToday.ini" hold 8 records, slot k for levelTag k;
// "lastWinner.ini" holds 4 position bytes and then one ring of 100 records
// per level, slot level * 100 + position.
#include "register.h"

#include <cstring>

#include "Fennor.h"
#include "filelock.h"
#include "http.h"
#include "misc.h"
#include "platform/platform.h"

FILE *fpAll;
FILE *fpToday;
FILE *fpList;

static const char CREATE_ERROR[] = "I/O error in regist function:  fopen create.";
static const char WRITE_RECORD_ERROR[] = "I/O error in regist function: writeRecord.";
static const char READ_RECORD_ERROR[] = "I/O error in regist function: readRecord.";
static const char FWRITE_ERROR[] = "I/O error in regist function: fwrite.";
static const char FSEEK_ERROR[] = "I/O error in regist function: fseek.";
static const char FCLOSE_ERROR[] = "I/O error in regist function: fclose.";
static const char WRONG_CLIENT[] = "Wrong client -- please do not try to hack the cgi, it is only a game, :)";

// The empty record of this checkFiles call.
static Record empty;

// Writes the empty contents of a best table: 8 empty records. Returns the
// message of the first failure, or NULL.
static const char *fillBestTable(FILE *file)
{
	for (int slot = 0; slot < BEST_SLOTS; slot++)
		if (writeRecord(file, 0, slot, &empty) != 0)
			return WRITE_RECORD_ERROR;
	return NULL;
}

// Writes the empty contents of the list: four zero position bytes and 400
// empty records.
static const char *fillList(FILE *file)
{
	unsigned char positions[LEVELS] = { 0, 0, 0, 0 };
	if (fwrite(positions, 1, LEVELS, file) != LEVELS)
		return FWRITE_ERROR;
	for (int slot = 0; slot < LEVELS * RING_SIZE; slot++)
		if (writeRecord(file, LIST_BASE, slot, &empty) != 0)
			return WRITE_RECORD_ERROR;
	return NULL;
}

// Opens the three table files, creating the missing ones, clears the today
// slots of other days, and leaves the streams at offset 0. The caller holds
// the lock; every failure ends the request.
void checkFiles(void)
{
	memset(&empty, 0, sizeof empty);
	empty.levelTag = EMPTY_LEVEL_TAG;
	touchRecord(&empty);

	fpAll = openDataFile("theBest.ini", fillBestTable, CREATE_ERROR, FCLOSE_ERROR);

	fpToday = openDataFile("bestToday.ini", fillBestTable, CREATE_ERROR, FCLOSE_ERROR);
	for (int slot = 0; slot < BEST_SLOTS; slot++) {
		Record stored;
		if (readRecord(fpToday, 0, slot, &stored) != 0)
			showError(READ_RECORD_ERROR);
		if (stored.year != empty.year || stored.month != empty.month || stored.day != empty.day)
			if (writeRecord(fpToday, 0, slot, &empty) != 0)
				showError(WRITE_RECORD_ERROR);
	}

	fpList = openDataFile("lastWinner.ini", fillList, CREATE_ERROR, FCLOSE_ERROR);

	if (fseek(fpList, 0, SEEK_SET) != 0 || fseek(fpAll, 0, SEEK_SET) != 0 ||
	    fseek(fpToday, 0, SEEK_SET) != 0)
		showError(FSEEK_ERROR);
}

// The best-update rule: newRecord takes its levelTag's slot of table when
// the slot is empty or holds a higher score; on equal scores the earlier
// holder stays. Closes table.
void record(FILE *table, const Record *newRecord, Record *scratch)
{
	if (readRecord(table, 0, newRecord->levelTag, scratch) != 0)
		showError(READ_RECORD_ERROR);
	if (scratch->levelTag == EMPTY_LEVEL_TAG || scratch->score > newRecord->score)
		if (writeRecord(table, 0, newRecord->levelTag, newRecord) != 0)
			showError(WRITE_RECORD_ERROR);
	if (closeDataFile(table) != 0)
		showError(FCLOSE_ERROR);
}

// A registration: the client token and one record form on standard input.
// The body is read, checked, decoded and stamped before the lock is taken;
// then the record enters both best tables where it beats the holder and the
// ring of its level in every case.
void regist(void)
{
	if (argc != 4)
		showError("Wrong args in regist function.");

	setBinaryInput();
	if (fread(buffer, 1, TOKEN_SIZE, stdin) != TOKEN_SIZE)
		showError(WRONG_CLIENT);
	if (!isClientToken((const unsigned char *)buffer))
		showError(WRONG_CLIENT);
	if (fread(buffer, 1, RECORD_SIZE, stdin) != RECORD_SIZE)
		showError(WRONG_CLIENT);
	Record game, scratch;
	bytesToRecord((const unsigned char *)buffer, &game);
	touchRecord(&game);

	get_lock();
	checkFiles();
	record(fpAll, &game, &scratch);
	record(fpToday, &game, &scratch);

	unsigned char positions[LEVELS];
	if (fread(positions, 1, LEVELS, fpList) != LEVELS)
		showError("I/O error in regist function: fread.");
	int level = game.levelTag & 3;
	positions[level] = (unsigned char)((positions[level] + 1) % RING_SIZE);
	if (writeRecord(fpList, LIST_BASE, level * RING_SIZE + positions[level], &game) != 0)
		showError(WRITE_RECORD_ERROR);
	if (fseek(fpList, 0, SEEK_SET) != 0)
		showError(FSEEK_ERROR);
	if (fwrite(positions, 1, LEVELS, fpList) != LEVELS)
		showError(FWRITE_ERROR);
	if (closeDataFile(fpList) != 0)
		showError(FCLOSE_ERROR);

	puts("ok");
	release_lock();
}
