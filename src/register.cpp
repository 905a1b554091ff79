// The registration of a finished game: the best-update rule on the two
// best tables and the ring of the record's level in the last-winners list
// (tables.cpp owns the files and their streams).
#include "register.h"

#include "arguments.h"
#include "body.h"
#include "buffer.h"
#include "filelock.h"
#include "http.h"
#include "messages.h"
#include "platform/platform.h"
#include "response.h"
#include "settings.h"
#include "tables.h"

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
