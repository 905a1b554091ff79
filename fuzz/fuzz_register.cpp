// Fuzz target: the registration body. The input is the request body on
// standard input of a registration (argument count 4) in a data directory
// that fills up over the run. Every run is checked
// against a model of the three table files: a body whose 16 leading bytes
// are not the client token, or that is shorter than 726 bytes, is refused
// and changes nothing; otherwise the missing tables are created, stale
// today slots cleared, and a record of levelTag 0 to 7 takes its best slots
// where it beats the holder and the next position of its level's ring;
// other levelTags are refused after the table check.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dataDirectory.h"
#include "harness.h"
#include "model.h"
#include "register.h"

// The data directory at start: no all-time table (the first registration
// creates it); a today table with slots of today and of another year, month
// or day of the month; a list whose position bytes stand at the end of the
// ring and beyond it (corrupt), with a few records in the rings.
static void fillDataDirectory(void)
{
	struct tm now = fuzz::localNow();
	const int y = now.tm_year, m = now.tm_mon, d = now.tm_mday, w = now.tm_wday;
	auto game = [](int levelTag, int score, int year, int month, int day, const std::string &name) {
		return model::makeRecord(levelTag, score, year, month, day, 0, 0, 0, name, "");
	};
	std::string today;
	today += oracle::encode(game(0, 500, y, m, d, "today"));
	today += oracle::encode(game(1, 500, y, (m + 1) % 12, d, "other month"));
	today += oracle::encode(game(2, 500, y, m, d % 28 + 1, "other day"));
	today += oracle::encode(game(3, 500, y + 1, m, d, "other year"));
	today += oracle::encode(model::emptyRecord(y, m, d, w, 0, 0));
	today += oracle::encode(model::emptyRecord(y, (m + 11) % 12, d, w, 0, 0));
	today += oracle::encode(game(6, 0, y, m, d, "unbeatable"));
	today += oracle::encode(game(7, 65535, y, m, d, "slow"));
	fuzz::writeFile(fuzz::dataPath(TODAY_TABLE_NAME), today);

	const unsigned char positions[LEVELS] = { 99, 250, 0, 100 };
	std::string list((const char *)positions, LEVELS);
	for (int slot = 0; slot < LEVELS * RING_SIZE; slot++)
		list += slot % 37 == 0 ? oracle::encode(game(slot / RING_SIZE, slot, 120, 0, 1, "old"))
				       : oracle::encode(model::emptyRecord(120, 0, 1, 3, 0, 0));
	fuzz::writeFile(fuzz::dataPath(LIST_NAME), list);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::setUp();
	fillDataDirectory();
	return 0;
}

// BEST_SLOTS, RING_SIZE and LEVELS are the table sizes of dataDirectory.h.
enum { BODY = fuzz::CLIENT_TOKEN_SIZE + oracle::FORM_SIZE };

// The table files as they stand; an empty text for a missing file.
struct Tables {
	std::string all, today, list;
	bool hasAll, hasToday, hasList;
};

static Tables readTables(void)
{
	Tables tables;
	tables.hasAll = fuzz::readFile(fuzz::dataPath(BEST_TABLE_NAME), tables.all);
	tables.hasToday = fuzz::readFile(fuzz::dataPath(TODAY_TABLE_NAME), tables.today);
	tables.hasList = fuzz::readFile(fuzz::dataPath(LIST_NAME), tables.list);
	return tables;
}

static std::string slot(const std::string &file, size_t base, size_t number)
{
	return file.substr(base + number * oracle::FORM_SIZE, oracle::FORM_SIZE);
}

static void putSlot(std::string &file, size_t base, size_t number, const std::string &form)
{
	file.replace(base + number * oracle::FORM_SIZE, oracle::FORM_SIZE, form);
}

// The best-update rule on one table.
static void best(std::string &table, const oracle::Form &game)
{
	oracle::Form holder = oracle::decode(slot(table, 0, game.levelTag));
	if (holder.levelTag == oracle::EMPTY_TAG || holder.score > game.score)
		putSlot(table, 0, game.levelTag, oracle::encode(game));
}

static void same(const std::string &actual, const std::string &expected, const char *what)
{
	if (actual == expected)
		return;
	size_t at = 0;
	while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
		at++;
	fuzz::fail(what, "first difference at byte " + std::to_string(at) + " (record " +
				 std::to_string(at / oracle::FORM_SIZE) + "); expected " +
				 std::to_string(expected.size()) + " bytes, got " + std::to_string(actual.size()));
}

static Tables tables; // what the files held after the previous run

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool first = true;
	if (first) {
		tables = readTables();
		first = false;
	}
	std::string body((const char *)data, size);
	std::string bodyPath = fuzz::scratchPath("body");
	fuzz::writeFile(bodyPath, body);
	if (freopen(bodyPath.c_str(), "rb", stdin) == nullptr)
		fuzz::fail("harness: cannot open the body as standard input");

	struct tm before = fuzz::localNow();
	fuzz::Outcome outcome =
		fuzz::runRequest({ "fennor", fuzz::DATA_DIR, "function_register", "x" }, [] { regist(); });
	struct tm after = fuzz::localNow();
	Tables now = readTables();

	bool client = body.size() >= fuzz::CLIENT_TOKEN_SIZE &&
		      memcmp(body.data(), fuzz::CLIENT_TOKEN, fuzz::CLIENT_TOKEN_SIZE) == 0;
	if (!client || body.size() < BODY) {
		FUZZ_EXPECT(outcome.ended && outcome.output == oracle::textError(oracle::WRONG_CLIENT),
			     "a body without the client token or too short was not refused", outcome.output);
		FUZZ_EXPECT(now.hasAll == tables.hasAll && now.hasToday == tables.hasToday &&
				     now.hasList == tables.hasList,
			     "a refused body created a table file");
		same(now.all, tables.all, "a refused body changed the all-time table");
		same(now.today, tables.today, "a refused body changed the today table");
		same(now.list, tables.list, "a refused body changed the last-winners list");
		tables = now;
		return 0;
	}

	oracle::Form game = oracle::decode(body.substr(fuzz::CLIENT_TOKEN_SIZE, oracle::FORM_SIZE));
	bool stored = game.levelTag < BEST_SLOTS;
	FUZZ_EXPECT(outcome.ended != stored && outcome.output == (stored ? std::string("ok\n") :
				     oracle::textError(oracle::TABLE_READ_RECORD)),
		     stored ? "a registration of levelTag 0 to 7 was not answered \"ok\"" :
			      "a registration of levelTag 8 or more was not refused after the table check",
		     "levelTag " + std::to_string(game.levelTag) + ": " + outcome.output);
	FUZZ_EXPECT(now.hasAll && now.hasToday && now.hasList, "a table file is missing after a registration");

	if (fuzz::sameMinute(before, after)) {
		// The table check: missing files created with empty records stamped
		// now, today slots of other days cleared.
		oracle::Form empty = model::emptyRecord(before.tm_year, before.tm_mon, before.tm_mday, before.tm_wday,
							  before.tm_hour, before.tm_min);
		Tables expected = tables;
		if (!expected.hasAll)
			for (int i = 0; i < BEST_SLOTS; i++)
				expected.all += oracle::encode(empty);
		if (!expected.hasToday)
			for (int i = 0; i < BEST_SLOTS; i++)
				expected.today += oracle::encode(empty);
		if (!expected.hasList) {
			expected.list = std::string(LEVELS, '\0');
			for (int i = 0; i < LEVELS * RING_SIZE; i++)
				expected.list += oracle::encode(empty);
		}
		for (int i = 0; i < BEST_SLOTS; i++) {
			oracle::Form held = oracle::decode(slot(expected.today, 0, i));
			if (held.year != empty.year || held.month != empty.month || held.day != empty.day)
				putSlot(expected.today, 0, i, oracle::encode(empty));
		}
		if (stored) {
			game.year = (uint16_t)before.tm_year;
			game.month = (uint8_t)before.tm_mon;
			game.day = (uint8_t)before.tm_mday;
			game.weekDay = (uint8_t)before.tm_wday;
			game.hour = (uint8_t)before.tm_hour;
			game.minute = (uint8_t)before.tm_min;
			best(expected.all, game);
			best(expected.today, game);
			int level = game.levelTag & 3;
			int position = ((unsigned char)expected.list[level] + 1) % RING_SIZE;
			expected.list[level] = (char)position;
			putSlot(expected.list, LEVELS, (size_t)(level * RING_SIZE + position), oracle::encode(game));
		}
		same(now.all, expected.all, "the all-time table differs from the model");
		same(now.today, expected.today, "the today table differs from the model");
		same(now.list, expected.list, "the last-winners list differs from the model");
	}
	tables = now;
	return 0;
}
