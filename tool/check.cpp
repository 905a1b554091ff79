// check: what in the files of a data directory the program would misread
// or the pages would show wrongly: a table of the wrong length, a position
// byte out of range, a record in another level's place, a date or time out
// of range, a counter line that the program does not write.
#include "check.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "buffer.h"
#include "dataDirectory.h"
#include "output.h"
#include "owner.h"
#include "snapshot.h"

// The findings of one check, one line each.
static std::string findings;

// Adds one finding about the file name.
__attribute__((format(printf, 2, 3))) static void finding(const char *name, const char *format, ...)
{
	char text[BUFFER_SIZE];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(text, sizeof text, format, arguments);
	va_end(arguments);
	appendf(findings, "%s: %s\n", name, text);
}

// Adds a finding when value of the field of where lies outside low to high.
static void checkRange(const char *name, const char *where, const char *field, int value, int low, int high)
{
	if (value < low || value > high)
		finding(name, "%s%s %d is out of range %d-%d", where, field, value, low, high);
}

// The date and time of record, which every record carries, empty records
// too: the daily check compares their dates.
static void checkDate(const char *name, const char *where, const Record *record)
{
	checkRange(name, where, "month", record->month, 0, 11);
	checkRange(name, where, "day", record->day, 1, 31);
	checkRange(name, where, "weekday", record->weekDay, 0, 6);
	checkRange(name, where, "hour", record->hour, 0, 23);
	checkRange(name, where, "minute", record->minute, 0, 59);
}

// Adds a finding when a file that is there has another length than size.
static void checkSize(const char *name, long long actual, long long size)
{
	if (actual != size)
		finding(name, "%lld bytes, expected %lld", actual, size);
}

// A best table: slot k holds levelTag k or the empty record.
static void checkBest(const BestTable *table)
{
	if (!table->present)
		return;
	checkSize(table->name, table->size, BEST_TABLE_SIZE);
	for (int slot = 0; slot < BEST_SLOTS; slot++) {
		if (!table->readable[slot])
			continue;
		const Record *record = &table->slots[slot];
		if (record->levelTag != slot && record->levelTag != EMPTY_LEVEL_TAG)
			finding(table->name, "slot %d holds levelTag %d", slot, record->levelTag);
		char where[32];
		snprintf(where, sizeof where, "slot %d: ", slot);
		checkDate(table->name, where, record);
	}
}

// The list: position bytes 0 to 99, and the ring of level L holds records
// of level L and tag 0 or 1, or empty records.
static void checkList(void)
{
	if (!list.present)
		return;
	checkSize(LIST_NAME, list.size, LIST_SIZE);
	if (list.hasPositions)
		for (int level = 0; level < LEVELS; level++)
			if (list.positions[level] >= RING_SIZE)
				finding(LIST_NAME, "position byte %d is %d, expected 0-99", level, list.positions[level]);
	for (int slot = 0; slot < LIST_SLOTS; slot++) {
		if (!list.readable[slot])
			continue;
		const Record *record = &list.slots[slot];
		int level = slot / RING_SIZE;
		char where[64];
		snprintf(where, sizeof where, "slot %d (level %d, position %d)", slot, level, slot % RING_SIZE);
		if (record->levelTag != EMPTY_LEVEL_TAG &&
		    (record->levelTag >= 2 * LEVELS || (record->levelTag & 3) != level))
			finding(LIST_NAME, "%s holds levelTag %d", where, record->levelTag);
		strcat(where, ": ");
		checkDate(LIST_NAME, where, record);
	}
}

// The counter: eight lines, each a decimal integer exactly as the program
// writes it, then the counts and the date of the last counted play in range.
// A file that was never counted holds eight zeros, day 0 included.
static void checkCounter(void)
{
	if (!counter.present)
		return;
	if (counter.lines < COUNTER_LINES)
		finding(COUNTER_NAME, "holds %d line%s, expected 8", counter.lines, counter.lines == 1 ? "" : "s");
	int valid = counter.lines == COUNTER_LINES;
	for (int line = 0; line < counter.lines; line++) {
		char written[16];
		snprintf(written, sizeof written, "%d", counterValue(line));
		if (counter.text[line] != written) {
			finding(COUNTER_NAME, "line %d (%s) is %s, not a decimal integer as the program writes it",
				line + 1, COUNTER_KEYS[line], quoted(counter.text[line].c_str()).c_str());
			valid = 0;
		}
		if (!counter.endsInLineFeed[line])
			finding(COUNTER_NAME, "line %d (%s) does not end in a line feed", line + 1, COUNTER_KEYS[line]);
	}
	if (!valid)
		return;
	int total = counterValue(0), today = counterValue(1);
	if (total < 0)
		finding(COUNTER_NAME, "total %d is negative", total);
	if (today < 0)
		finding(COUNTER_NAME, "today %d is negative", today);
	if (today > total)
		finding(COUNTER_NAME, "today %d exceeds the total %d", today, total);
	int neverCounted = 1;
	for (int line = 2; line < COUNTER_LINES; line++)
		neverCounted = neverCounted && counterValue(line) == 0;
	if (counterValue(2) < 0)
		finding(COUNTER_NAME, "year %d is negative", counterValue(2));
	checkRange(COUNTER_NAME, "", "month", counterValue(3), 0, 11);
	checkRange(COUNTER_NAME, "", "day", counterValue(4), neverCounted ? 0 : 1, 31);
	checkRange(COUNTER_NAME, "", "hour", counterValue(5), 0, 23);
	checkRange(COUNTER_NAME, "", "minute", counterValue(6), 0, 59);
	checkRange(COUNTER_NAME, "", "weekday", counterValue(7), 0, 6);
}

// The findings about the files as loaded, one line each; empty when there
// are none.
std::string findDamage(void)
{
	findings.clear();
	for (const std::string &name : linkedDataFiles())
		finding(name.c_str(), "a symbolic link, not the file itself: fennor-tool neither reads nor backs up nor "
				      "writes it (fix: put the file itself in its place)");
	checkBest(&bestTables[0]);
	checkBest(&bestTables[1]);
	checkList();
	checkCounter();
	return findings;
}

std::string checkFindings(const std::string &dir)
{
	loadDataDirectory(dir, true);
	return findDamage();
}

const char CHECK_USAGE[] =
	"fennor-tool check DATADIR\n"
	"    Checks, under the lock, the sizes of the table files, the position\n"
	"    bytes, the levelTag values of every slot, the dates and times of\n"
	"    every record, empty ones too, and the eight lines of the counter.\n"
	"    Prints one line per finding and exits 1 when there is any; prints\n"
	"    \"ok\" and exits 0 otherwise. Missing files are not findings.\n"
	"\n";

// check DATADIR: the findings, or "ok".
int check(int count, char **words)
{
	if (count != 1 || strncmp(words[0], "--", 2) == 0)
		fail("check takes one data directory, such as data/");
	enterDataDirectory(words[0]);
	std::string found = checkFindings(words[0]);
	writeOut(found.empty() ? "ok\n" : found);
	return found.empty() ? 0 : EXIT_FINDINGS;
}
