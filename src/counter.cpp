// The play counter. "counter.ini" holds eight decimal lines: the total, the
// count of the day of the last counted play, and that play's year, month,
// day, hour, minute and weekday. The file is opened in binary mode, so its
// lines end in a bare line feed on every platform.
#include "counter.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "arguments.h"
#include "dataDirectory.h"
#include "dataFile.h"
#include "filelock.h"
#include "http.h"
#include "messages.h"
#include "misc.h"
#include "platform/localTime.h"
#include "platform/platform.h"
#include "response.h"
#include "text.h"

int countNumber;
int countNumberToday;
int year;
int month;
int day;
int hour;
int minute;
int weekDay;

// The variables in the order of the counter file's lines.
static int *const counterLines[] = { &countNumber, &countNumberToday, &year, &month, &day, &hour, &minute, &weekDay };
static_assert(sizeof counterLines / sizeof counterLines[0] == COUNTER_LINES, "one variable a line");

// The counter file, open only during one getCounter call.
static FILE *fp;

// The text of a new counter file: COUNTER_LINES zeros.
static const char INITIAL_TEXT[] = "0\n0\n0\n0\n0\n0\n0\n0\n";
static_assert(sizeof INITIAL_TEXT - 1 == 2 * COUNTER_LINES, "one zero a line");

// Writes the text of a new counter file, eight zeros, in one write.
static const char *fillCounter(FILE *file, const void *)
{
	if (fwrite(INITIAL_TEXT, 1, sizeof INITIAL_TEXT - 1, file) != sizeof INITIAL_TEXT - 1)
		return COUNTER_FPUTS_ERROR;
	return NULL;
}

// One more, except at the largest count, which stays.
static int plusOne(int count)
{
	return count == INT_MAX ? count : count + 1;
}

// Serves the count request: counts one play and answers "ok". The lock comes
// first, before the argument check; the time zone, whose file the first local
// time of a process reads, is taken before the lock.
void addCounter(void)
{
	takeTimeZone();
	get_lock();
	if (argc != 4)
		showError(COUNTER_WRONG_ARGS);
	getCounter(1);
	responseLine(OK_ANSWER);
	release_lock();
}

// Loads the counter file into the variables, creating it whole with eight
// zeros when missing; today's count reads 0 when the last counted play was on
// another day. With flag nonzero it also counts one play and writes the file
// back from its first byte, without truncating it: no reader looks past the
// eighth line. The caller holds the lock.
void getCounter(int flag)
{
	struct tm now;
	if (localTime(time(NULL), &now) != 0)
		showError(CLOCK_ERROR);

	fp = openDataFile(COUNTER_NAME, fillCounter, NULL, COUNTER_OPEN_ERROR, COUNTER_FCLOSE_ERROR);

	for (int *line : counterLines) {
		readBuffer(fp);
		*line = toInt(buffer);
	}
	if (year != now.tm_year || month != now.tm_mon || day != now.tm_mday)
		countNumberToday = 0;

	if (flag) {
		year = now.tm_year;
		month = now.tm_mon;
		day = now.tm_mday;
		hour = now.tm_hour;
		minute = now.tm_min;
		weekDay = now.tm_wday;
		if (fseek(fp, 0, SEEK_SET) != 0)
			showError(COUNTER_FSEEK_ERROR);
		const int values[] = { plusOne(countNumber), plusOne(countNumberToday), year, month, day, hour, minute, weekDay };
		for (int value : values)
			writeNum(value, fp);
	}

	FILE *file = fp;
	fp = NULL;
	if (closeDataFile(file) != 0)
		showError(COUNTER_FCLOSE_ERROR);
}

void closeCounter(void)
{
	fp = NULL;
	for (int *line : counterLines)
		*line = 0;
}
