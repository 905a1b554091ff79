// Fuzz target: the page against the page as it was made before it read its
// template twice (fuzz/previous/, formatted under the lock). The input's
// first HEADER_SIZE bytes make a data directory, the rest is the template:
// which data files exist, the seed of their contents (best and today slots
// of this day and of others, rings of every length with bad weekdays and
// position bytes past the ring, a counter file whole, short or with odd
// numbers), a list file cut short, the template index, and how many times
// the template is repeated (to cross the 64 KiB template block and the
// response's block). Both pages run on the same directory, laid out afresh
// for each; their responses and every data file after them must be the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dataDirectory.h"
#include "edition/edition.h"
#include "harness.h"
#include "model.h"
#include "page.h"
#include "previous/previousPage.h"

static const char TEMPLATE_NAME[] = "fuzz.html";

// The configuration: template 0 is the fuzzed one, template 1 is missing.
static const char CONFIGURATION[] = "/cgi-bin/fennor?data/\nEasy\nMedium\nHard\nExpert\nStandard\nStarred\n"
				    "/images/tag0.svg\n/images/tag1.svg\nSunday\nMonday\nTuesday\nWednesday\n"
				    "Thursday\nFriday\nSaturday\n2\nfuzz.html\nmissing.html\n"
				    "<p>No games yet.</p>\n";

// The data files a page may create or change, with the configuration and
// the template beside them.
static const char *const DATA_FILES[] = { COUNTER_NAME, BEST_TABLE_NAME, TODAY_TABLE_NAME, LIST_NAME };

// The header: flags, the seed (4 bytes), the list's cut (2 bytes), the
// repeat count.
enum { HEADER_SIZE = 8 };
enum {
	HAS_COUNTER = 1, HAS_BEST = 2, HAS_TODAY = 4, HAS_LIST = 8, LIST_CUT = 16, COUNTER_ODD = 32,
	MISSING_TEMPLATE = 64, BEST_CUT = 128
};

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::setUp();
	return 0;
}

// A small generator of the directory's contents from the input's seed.
static uint32_t state;
static uint32_t next(uint32_t range)
{
	state = state * 1103515245u + 12345u;
	return (state >> 8) % range;
}

static const char *const NAMES[] = { "Ann", "B<o>b & \"Cy\"", "\t\t tab", "", "\xB0\xA1\xC4\xE3", "' &amp;" };

// A record of this day or of another, or the empty one; now and then a
// weekday out of range or a tag beyond the two named.
static oracle::Form randomRecord(const struct tm &now, int levelTag)
{
	if (next(6) == 0)
		return model::emptyRecord(now.tm_year, now.tm_mon, now.tm_mday, now.tm_wday, now.tm_hour, now.tm_min);
	int year = next(4) == 0 ? now.tm_year - 1 : now.tm_year;
	int day = next(5) == 0 ? now.tm_mday % 28 + 1 : now.tm_mday;
	int weekDay = next(25) == 0 ? 7 + (int)next(200) : (int)next(7);
	int tag = next(10) == 0 ? (int)next(64) : (int)next(2);
	std::string message = std::string(next(30), ' ') + NAMES[next(6)] + std::string(next(3) * 100, 'm');
	return model::makeRecord((levelTag & 3) | tag << 2, (int)next(70000), year, now.tm_mon, day, weekDay,
				 (int)next(24), (int)next(60), NAMES[next(6)], message);
}

// The data directory of the header, laid out afresh.
static void layOut(const uint8_t *header, const std::string &text)
{
	state = (uint32_t)header[1] | (uint32_t)header[2] << 8 | (uint32_t)header[3] << 16 | (uint32_t)header[4] << 24;
	struct tm now = fuzz::localNow();
	int flags = header[0];
	for (const char *name : DATA_FILES)
		fuzz::removeFile(fuzz::dataPath(name));
	fuzz::writeFile(fuzz::dataPath(configFileName), CONFIGURATION);
	fuzz::writeFile(fuzz::dataPath(TEMPLATE_NAME), text);
	if (flags & HAS_COUNTER) {
		std::string counter;
		const long long odd[] = { -5, 2147483647, 99999999999LL, 0, 31 };
		const long long values[] = { next(100000), next(50), now.tm_year, now.tm_mon, now.tm_mday, next(24), next(60),
					     next(9) };
		for (int line = 0; line < COUNTER_LINES; line++)
			counter += std::to_string((flags & COUNTER_ODD) && next(3) == 0 ? odd[next(5)] : values[line]) + "\n";
		if ((flags & COUNTER_ODD) && next(2) == 0)
			counter = counter.substr(0, next((uint32_t)counter.size()));
		fuzz::writeFile(fuzz::dataPath(COUNTER_NAME), counter);
	}
	for (int t = 0; t < 2; t++) {
		if (!(flags & (t == 0 ? HAS_BEST : HAS_TODAY)))
			continue;
		std::string table;
		for (int slot = 0; slot < BEST_SLOTS; slot++)
			table += oracle::encode(randomRecord(now, slot));
		if (flags & BEST_CUT)
			table = table.substr(0, next((uint32_t)table.size()));
		fuzz::writeFile(fuzz::dataPath(t == 0 ? BEST_TABLE_NAME : TODAY_TABLE_NAME), table);
	}
	if (flags & HAS_LIST) {
		std::string list;
		for (int level = 0; level < LEVELS; level++)
			list += (char)(next(8) == 0 ? RING_SIZE + next(156) : next(RING_SIZE));
		for (int level = 0; level < LEVELS; level++) {
			uint32_t filled = next(4) == 0 ? RING_SIZE : next(12);
			for (int p = 0; p < RING_SIZE; p++) {
				// The ring positions at and below the position byte hold
				// games, the newest first, as far as filled reaches.
				int age = ((unsigned char)list[level] - p + RING_SIZE) % RING_SIZE;
				oracle::Form record = (uint32_t)age < filled ? randomRecord(now, level)
									: model::emptyRecord(now.tm_year, now.tm_mon, now.tm_mday,
											     now.tm_wday, 0, 0);
				list += oracle::encode(record);
			}
		}
		if (flags & LIST_CUT)
			list = list.substr(0, ((size_t)header[5] | (size_t)header[6] << 8) * 5 % list.size());
		fuzz::writeFile(fuzz::dataPath(LIST_NAME), list);
	}
}

// What a page left: its response and every data file (absent or its bytes).
struct After {
	fuzz::Outcome outcome;
	std::vector<std::string> files;
};

static After runPage(const uint8_t *header, const std::string &text, void (*page)(void))
{
	layOut(header, text);
	After after;
	std::vector<std::string> arguments = { "fennor", fuzz::DATA_DIR };
	if (header[0] & MISSING_TEMPLATE)
		arguments.push_back("1");
	after.outcome = fuzz::runRequest(arguments, [page] { page(); });
	for (const char *name : DATA_FILES) {
		std::string bytes;
		after.files.push_back(fuzz::readFile(fuzz::dataPath(name), bytes) ? "+" + bytes : "-");
	}
	return after;
}

[[noreturn]] static void previousPage(void)
{
	previous::showBestTime();
}

[[noreturn]] static void page(void)
{
	showBestTime();
}

static std::string firstDifference(const std::string &a, const std::string &b)
{
	size_t at = 0;
	while (at < a.size() && at < b.size() && a[at] == b[at])
		at++;
	return "at byte " + std::to_string(at) + " of " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < HEADER_SIZE)
		return 0;
	std::string text((const char *)data + HEADER_SIZE, size - HEADER_SIZE), repeated;
	for (int copies = data[7] % 64 + 1; copies > 0; copies--)
		repeated += text;

	// Both pages stamp what they create or clear with the minute: they are
	// compared only when both ran in one.
	struct tm before = fuzz::localNow();
	After model = runPage(data, repeated, previousPage);
	After actual = runPage(data, repeated, page);
	if (!fuzz::sameMinute(before, fuzz::localNow()))
		return 0;

	FUZZ_EXPECT(model.outcome.ended && actual.outcome.ended, "a page returned instead of ending");
	FUZZ_EXPECT(model.outcome.truncated == actual.outcome.truncated, "one response was cut, the other not");
	FUZZ_EXPECT(model.outcome.output == actual.outcome.output, "the page differs from the page formatted under the lock",
		    firstDifference(model.outcome.output, actual.outcome.output));
	for (size_t k = 0; k < model.files.size(); k++)
		FUZZ_EXPECT(model.files[k] == actual.files[k], "a data file differs after the page",
			    std::string(DATA_FILES[k]) + " " + firstDifference(model.files[k], actual.files[k]));
	return 0;
}
