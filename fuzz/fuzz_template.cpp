// Fuzz target: template expansion. The input is a configuration and a
// template, split at the first zero byte: the configuration becomes the
// data directory's configuration file and the template the file
// "fuzz.html"; the page request (template index 0) runs against a data
// directory filled once at start with a counter file and the three table
// files (best slots of every kind, a full ring, a short ring ending in a bad
// weekday, an empty ring, a corrupt position byte).
//
// The whole page is checked against a model of the expansion when the
// configuration names "fuzz.html" as template 0: text copied as it stands,
// location and counter aliases, every field of the best slots, the
// last-winners lists with their English record blocks, and the error lines
// where the page must stop. Other pages are checked as far as the model
// knows them (the header block, the error pages).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "aliasGrammar.h"
#include "dataDirectory.h"
#include "edition/edition.h"
#include "harness.h"
#include "model.h"
#include "page.h"
#include "textLine.h"

static const char TEMPLATE_NAME[] = "fuzz.html";

// What the data directory holds.
static oracle::Form allTable[BEST_SLOTS], todayTable[BEST_SLOTS], rings[LEVELS][RING_SIZE];
static unsigned char positions[LEVELS];
static bool todayStale[BEST_SLOTS];
static struct tm filled; // when the directory was filled

// The counter file: a last play on a day long past, so today's count reads 0.
static const char COUNTER_FILE[] = "98765\n43\n99\n1\n28\n7\n5\n4\n";
static const int COUNTER[8] = { 98765, 43, 99, 1, 28, 7, 5, 4 };

static std::string repeat(const std::string &text, size_t size)
{
	std::string out;
	while (out.size() < size)
		out += text;
	return out.substr(0, size);
}

static void fillDataDirectory(void)
{
	filled = fuzz::localNow();
	const int y = filled.tm_year, m = filled.tm_mon, d = filled.tm_mday, w = filled.tm_wday;
	oracle::Form empty = model::emptyRecord(y, m, d, w, 0, 0);

	allTable[0] = model::makeRecord(0, 300, 124, 11, 31, 2, 23, 59, "Ann", "first <b>game</b> & \"more\"  with  spaces");
	allTable[1] = model::makeRecord(1, 65535, 103, 4, 17, 6, 9, 5, repeat("Bob<>&\" ", 200), repeat("\t", 500));
	allTable[2] = empty;
	allTable[3] = model::makeRecord(254, 7, 0, 0, 1, 0, 0, 0, "\t\t x", "line1\r\nline2\n");
	allTable[4] = model::makeRecord(4, 1200, 125, 5, 6, 9, 12, 30, "Wd", "bad weekday");
	allTable[5] = model::makeRecord(5, 42, 125, 1, 2, 0, 8, 7, "\xB0\xA1\xC4\xE3", "");
	allTable[6] = empty;
	allTable[6].name = "ghost";
	allTable[7] = model::makeRecord(7, 0, 125, 0, 1, 3, 0, 0, "Zed", "' apostrophe &amp;");

	for (int i = 0; i < BEST_SLOTS; i++)
		todayTable[i] = model::makeRecord(i, 100 + i, y, m, d, w, 10, i, "today " + std::to_string(i),
				     repeat(" ", 10 * i) + "msg");
	todayTable[1] = empty;
	// Slots of another day, cleared by the page's table check.
	todayTable[2].year = (uint16_t)(y - 1);
	todayTable[4].month = (uint8_t)((m + 1) % 12);
	todayTable[5].day = (uint8_t)(d % 28 + 1);
	todayTable[3].weekDay = 7;
	todayTable[6].levelTag = 6 + 4 * 20;
	for (int i = 0; i < BEST_SLOTS; i++)
		todayStale[i] = todayTable[i].year != y || todayTable[i].month != m || todayTable[i].day != d;

	for (int level = 0; level < LEVELS; level++)
		for (int p = 0; p < RING_SIZE; p++)
			rings[level][p] = empty;
	for (int p = 0; p < RING_SIZE; p++)
		rings[0][p] = model::makeRecord((p % 7 == 0 ? 4 : 0) + (p % 5 == 0 ? 2 : 0), p, 100 + p, p % 12, 1 + p % 31, p % 7,
				   p % 24, p % 60, "player " + std::to_string(p) + (p % 3 ? "" : " <&>"),
				   repeat("m" + std::to_string(p) + " ", (size_t)(p * 5)));
	positions[0] = 37;
	for (int p = 1; p <= 5; p++)
		rings[1][p] = model::makeRecord(1 + 4 * p, 1000 + p, 120, 2, p, p, p, p, "ring one " + std::to_string(p), "msg");
	rings[1][1].weekDay = 8; // the walk from position 5 ends here with an error
	positions[1] = 5;
	positions[2] = 0;
	for (int p = 0; p < RING_SIZE; p++)
		rings[3][p] = model::makeRecord(3, p, 110, 0, 1, 0, 0, 0, "three", "corrupt position byte");
	positions[3] = 150;

	std::string all, today, list((const char *)positions, LEVELS);
	for (int i = 0; i < BEST_SLOTS; i++) {
		all += oracle::encode(allTable[i]);
		today += oracle::encode(todayTable[i]);
	}
	for (int level = 0; level < LEVELS; level++)
		for (int p = 0; p < RING_SIZE; p++)
			list += oracle::encode(rings[level][p]);
	fuzz::writeFile(fuzz::dataPath(BEST_TABLE_NAME), all);
	fuzz::writeFile(fuzz::dataPath(TODAY_TABLE_NAME), today);
	fuzz::writeFile(fuzz::dataPath(LIST_NAME), list);
	fuzz::writeFile(fuzz::dataPath(COUNTER_NAME), COUNTER_FILE);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::setUp();
	fillDataDirectory();
	return 0;
}

// The expected page: complete, or only a beginning of it where the model
// does not know what follows.
struct Page {
	std::string text;
	bool complete = false;
};

enum class Step { next, stop, end };

static std::string twoDigits(int value)
{
	char text[16];
	snprintf(text, sizeof text, "%02d", value);
	return text;
}

static Step error(Page &page, const std::string &message)
{
	page.text += oracle::htmlError(message);
	page.complete = true;
	return Step::end;
}

// The aliases are read by the program's own grammar (aliasGrammar.h); what
// each writes is the model's.
static Step counterAlias(Page &page, const model::Config &config, const Alias &alias)
{
	if (alias.verdict != ALIAS_VALID)
		return error(page, oracle::PARSE_ERROR);
	switch (alias.counter) {
	case COUNT_TOTAL: page.text += std::to_string(COUNTER[0]); break;
	case COUNT_TODAY: page.text += "0"; break; // the last play was on another day
	case COUNT_YEAR: page.text += std::to_string(COUNTER[2] + 1900); break;
	case COUNT_MONTH: page.text += std::to_string(COUNTER[3] + 1); break;
	case COUNT_DAY: page.text += std::to_string(COUNTER[4]); break;
	case COUNT_HOUR: page.text += std::to_string(COUNTER[5]); break;
	case COUNT_MINUTE: page.text += twoDigits(COUNTER[6]); break;
	case COUNT_WEEKDAY: page.text += config.weekDays[COUNTER[7]]; break;
	}
	return Step::next;
}

static Step bestField(Page &page, const model::Config &config, const oracle::Form &record, const Alias &alias)
{
	if (record.levelTag == oracle::EMPTY_TAG) {
		page.text += "/";
		return Step::next;
	}
	if (alias.verdict != ALIAS_VALID)
		return error(page, oracle::PARSE_ERROR);
	int tag = record.levelTag >> 2 ? 1 : 0;
	switch (alias.field) {
	case FIELD_MESSAGE: page.text += oracle::escape(oracle::text(record.message, oracle::MESSAGE_SIZE)); break;
	case FIELD_LEVEL: page.text += config.levels[record.levelTag & 3]; break;
	case FIELD_TAG:
		page.text += "<img src=\"" + config.tagImages[tag] + "\" alt=\"" + config.tagNames[tag] + "\">";
		break;
	case FIELD_SCORE: page.text += std::to_string(record.score); break;
	case FIELD_YEAR: page.text += std::to_string(record.year + 1900); break;
	case FIELD_MONTH: page.text += std::to_string(record.month + 1); break;
	case FIELD_DAY: page.text += std::to_string(record.day); break;
	case FIELD_HOUR: page.text += std::to_string(record.hour); break;
	case FIELD_MINUTE: page.text += twoDigits(record.minute); break;
	case FIELD_NAME: page.text += oracle::escape(oracle::text(record.name, oracle::NAME_SIZE)); break;
	case FIELD_WEEKDAY:
		if (record.weekDay > 6)
			return error(page, oracle::NOT_A_WEEK_DAY);
		page.text += config.weekDays[record.weekDay];
		break;
	}
	return Step::next;
}

static Step list(Page &page, const model::Config &config, int level)
{
	int position = positions[level];
	if (position >= RING_SIZE)
		return error(page, oracle::POSITION_CORRUPT);
	int written = 0;
	for (int i = 0; i < RING_SIZE; i++) {
		const oracle::Form &record = rings[level][(position - i + RING_SIZE) % RING_SIZE];
		if (record.levelTag == oracle::EMPTY_TAG)
			break;
		bool weekdayError;
		page.text += oracle::recordBlock(oracle::Edition::english, record, config, &weekdayError);
		if (weekdayError)
			return error(page, oracle::NOT_A_WEEK_DAY);
		page.text += "<br>\n";
		written++;
	}
	if (written == 0)
		page.text += config.empty + "\n";
	return Step::next;
}

static Step bestAlias(Page &page, const model::Config &config, const Alias &alias)
{
	if (alias.kind == BEST_ALL_TIME || alias.kind == BEST_TODAY) {
		if (alias.verdict == ALIAS_BAD_SLOT)
			return error(page, oracle::PARSE_ERROR);
		int slot = alias.slot;
		if (alias.kind == BEST_ALL_TIME)
			return bestField(page, config, allTable[slot], alias);
		// The today table as the page's table check leaves it; not known
		// once the day has changed since the directory was filled.
		if (!fuzz::sameDay(filled, fuzz::localNow()))
			return Step::stop;
		oracle::Form empty;
		empty.levelTag = oracle::EMPTY_TAG;
		return bestField(page, config, todayStale[slot] ? empty : todayTable[slot], alias);
	}
	if (alias.kind == BEST_LIST) {
		if (alias.verdict != ALIAS_VALID)
			return error(page, oracle::PARSE_ERROR);
		return list(page, config, alias.level);
	}
	return Step::next;
}

// One template piece.
static Step piece(Page &page, const model::Config &config, const std::string &text)
{
	size_t at = 0;
	for (;;) {
		size_t marker = text.find(ALIAS_MARKER, at);
		if (marker == std::string::npos) {
			page.text += text.substr(at);
			return Step::next;
		}
		page.text += text.substr(at, marker - at);
		size_t letter = marker + ALIAS_MARKER_SIZE;
		Alias alias = parseAlias(text.data() + letter, text.size() - letter);
		Step step;
		switch (alias.letter) {
		case ALIAS_LOCATION:
			page.text += config.location;
			step = Step::next;
			break;
		case ALIAS_BEST:
			step = bestAlias(page, config, alias);
			break;
		case ALIAS_COUNTER:
			step = counterAlias(page, config, alias);
			break;
		default:
			return error(page, oracle::PARSE_ERROR);
		}
		if (step != Step::next)
			return step;
		if (page.text.size() > 2 * fuzz::CAPTURE_LIMIT)
			return Step::stop;
		at = letter + alias.consumed;
	}
}

static Page expectPage(const model::Config &config, const std::string &text)
{
	Page page;
	page.text = oracle::HTML_HEADER;
	if (!config.ok) {
		error(page, config.error);
		return page;
	}
	if (config.templates.empty()) {
		page.text += oracle::errorPage(oracle::FILE_INDEX_RANGE);
		page.complete = true;
		return page;
	}
	const std::string &name = config.templates[0];
	std::string path = std::string(fuzz::DATA_DIR) + name;
	if (path.size() >= 4096) {
		page.text += "<br>Error!<br>\n"; // the refusal of a path that does not fit
		return page;
	}
	if (name != TEMPLATE_NAME) {
		if (access(path.c_str(), R_OK) != 0) {
			page.text += oracle::errorPage(oracle::CANNOT_OPEN_INDEX);
			page.complete = true;
		}
		return page;
	}
	for (size_t at = 0; at < text.size();) {
		size_t length = linePieceLength(text.data() + at, text.size() - at);
		Step step = piece(page, config, text.substr(at, length));
		if (step != Step::next)
			return page;
		at += length;
	}
	page.complete = true;
	return page;
}

static std::string shown(const std::string &text, size_t at)
{
	size_t from = at > 80 ? at - 80 : 0;
	std::string out;
	if (from > text.size())
		return out;
	for (unsigned char c : text.substr(from, 200))
		out += c >= 32 && c < 127 ? std::string(1, (char)c) : c == '\n' ? "\\n" : "\\x" + std::to_string(c);
	return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string input((const char *)data, size);
	size_t split = input.find('\0');
	std::string configuration = input.substr(0, split);
	std::string text = split == std::string::npos ? std::string() : input.substr(split + 1);
	// Template names lead out of the data directory only through "..";
	// such pages could read any file of the machine, devices included.
	if (configuration.find("..") != std::string::npos)
		return 0;
	fuzz::writeFile(fuzz::dataPath(configFileName), configuration);
	fuzz::writeFile(fuzz::dataPath(TEMPLATE_NAME), text);

	fuzz::Outcome outcome =
		fuzz::runRequest({ "fennor", fuzz::DATA_DIR }, [] { showBestTime(); });
	FUZZ_EXPECT(outcome.ended, "the page request returned instead of ending");

	Page page = expectPage(model::readConfig(configuration), text);
	const std::string &expected = page.text, &actual = outcome.output;
	size_t common = std::min(expected.size(), actual.size()), at = 0;
	while (at < common && actual[at] == expected[at])
		at++;
	if (at < common)
		fuzz::fail("the page differs from the model", "at byte " + std::to_string(at) + " of " +
								       std::to_string(actual.size()) + "\nexpected: " +
								       shown(expected, at) + "\nactual:   " + shown(actual, at));
	if (outcome.truncated) {
		// Only the page's first CAPTURE_LIMIT bytes are known.
		FUZZ_EXPECT(!page.complete || expected.size() > actual.size(), "the page goes on after its expected end",
			     "expected " + std::to_string(expected.size()) + " bytes, got more than " +
				     std::to_string(actual.size()));
		return 0;
	}
	FUZZ_EXPECT(actual.size() >= expected.size(), "the page ends before its expected end",
		     "expected " + std::string(page.complete ? "" : "at least ") + std::to_string(expected.size()) +
			     " bytes, got " + std::to_string(actual.size()) + "\nexpected next: " +
			     shown(expected, actual.size()));
	FUZZ_EXPECT(!page.complete || actual.size() == expected.size(), "the page goes on after its expected end",
		     "expected " + std::to_string(expected.size()) + " bytes, got " + std::to_string(actual.size()) +
			     "\nafter the end: " + shown(actual, expected.size()));
	return 0;
}
