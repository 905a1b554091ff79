// Fuzz target: reading and writing the counter file. The input is the
// counter file (an empty input stands for a missing file). getCounter(0)
// must load the values of its first eight lines, today's count 0 when their
// date is not today, and leave the file as it is; getCounter(1) must then
// write the counted values over the start of the file and keep the rest of
// it. A file of fewer than eight lines ends both with "Can not read the
// file." and stays unchanged.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "counter.h"
#include "dataDirectory.h"
#include "filelock.h"
#include "harness.h"
#include "model.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::setUp();
	return 0;
}

static const char *const NAMES[8] = { "total", "today", "year", "month", "day", "hour", "minute", "weekday" };

static void loaded(int values[8])
{
	int *const variables[8] = { &countNumber, &countNumberToday, &year, &month, &day, &hour, &minute, &weekDay };
	for (int i = 0; i < 8; i++)
		values[i] = *variables[i];
}

// getCounter as the program calls it: under the lock, released after it.
static void underLock(int flag)
{
	get_lock();
	getCounter(flag);
	release_lock();
}

static std::string describe(const std::string &text)
{
	std::string shown;
	for (unsigned char c : text.substr(0, 300))
		shown += c >= 32 && c < 127 ? std::string(1, (char)c) : "\\x" + std::to_string(c);
	return shown;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string path = fuzz::dataPath(COUNTER_NAME);
	std::string file((const char *)data, size);
	if (file.empty()) {
		fuzz::removeFile(path);
		file = "0\n0\n0\n0\n0\n0\n0\n0\n"; // what a missing file is created with
	} else {
		fuzz::writeFile(path, file);
	}
	std::vector<std::string> lines;
	bool complete = oracle::readLines(file, 8, lines);
	const std::vector<std::string> arguments = { "fennor", fuzz::DATA_DIR, "function_count", "x" };

	// The load.
	struct tm start = fuzz::localNow(), before = start;
	fuzz::Outcome load = fuzz::runRequest(arguments, [] { underLock(0); });
	struct tm after = fuzz::localNow();
	std::string stored;
	FUZZ_EXPECT(fuzz::readFile(path, stored), "the counter file is missing after a load");
	FUZZ_EXPECT(stored == file, "a load changed the counter file", describe(stored));
	if (!complete) {
		FUZZ_EXPECT(load.ended && load.output == oracle::textError(oracle::CANNOT_READ),
			     "a short counter file was not refused", load.output);
		fuzz::Outcome count = fuzz::runRequest(arguments, [] { underLock(1); });
		FUZZ_EXPECT(count.ended && count.output == oracle::textError(oracle::CANNOT_READ),
			     "a short counter file was not refused when counting", count.output);
		fuzz::readFile(path, stored);
		FUZZ_EXPECT(stored == file, "a refused count changed the counter file", describe(stored));
		return 0;
	}
	FUZZ_EXPECT(!load.ended && load.output.empty(), "a counter file of eight lines was refused", load.output);

	int values[8];
	loaded(values);
	long long expected[8];
	bool unknown[8];
	for (int i = 0; i < 8; i++)
		expected[i] = oracle::toNumber(lines[i], &unknown[i]);
	bool stale = expected[2] != before.tm_year || expected[3] != before.tm_mon || expected[4] != before.tm_mday;
	if (stale) {
		expected[1] = 0;
		unknown[1] = false;
	}
	bool sure = fuzz::sameDay(before, after);
	for (int i = 0; i < 8; i++)
		if (!unknown[i] && (i != 1 || sure))
			FUZZ_EXPECT(values[i] == expected[i], "a loaded counter value differs from its line",
				     std::string(NAMES[i]) + ": expected " + std::to_string(expected[i]) + ", got " +
					     std::to_string(values[i]));

	// The count, over the same file.
	before = fuzz::localNow();
	fuzz::Outcome count = fuzz::runRequest(arguments, [] { underLock(1); });
	after = fuzz::localNow();
	FUZZ_EXPECT(!count.ended && count.output.empty(), "counting over a valid counter file failed", count.output);
	if (!fuzz::sameMinute(start, after))
		return 0; // the clock moved on meanwhile: the stamp is not known
	int counted[8];
	loaded(counted);
	const int now[6] = { before.tm_year, before.tm_mon, before.tm_mday, before.tm_hour, before.tm_min, before.tm_wday };
	FUZZ_EXPECT(counted[0] == values[0] && counted[1] == values[1],
		     "counting changed the loaded total or today's count");
	for (int i = 0; i < 6; i++)
		FUZZ_EXPECT(counted[2 + i] == now[i], "counting did not stamp the loaded date with now", NAMES[2 + i]);

	// The file: the eight new values from its first byte, then what is left
	// of the old text.
	fuzz::readFile(path, stored);
	std::vector<std::string> written;
	FUZZ_EXPECT(oracle::readLines(stored, 8, written), "the counted file holds fewer than eight lines",
		     describe(stored));
	long long newValues[8] = { (long long)values[0] + 1, (long long)values[1] + 1, now[0], now[1], now[2], now[3], now[4], now[5] };
	// What follows the largest count is left open; take the file's value.
	for (int i = 0; i < 2; i++)
		if (values[i] == INT_MAX)
			newValues[i] = oracle::toNumber(written[i]);
	std::string text;
	for (long long value : newValues)
		text += std::to_string(value) + "\n";
	std::string expectedFile = text + (file.size() > text.size() ? file.substr(text.size()) : std::string());
	FUZZ_EXPECT(stored == expectedFile, "the counted file is not the new values over the old text",
		     "expected " + describe(expectedFile) + "\ngot      " + describe(stored));
	return 0;
}
