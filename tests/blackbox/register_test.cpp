// Registration of finished games and the three table files, from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "dataDirectory.h"
#include "records.h"
#include "requests.h"
#include "site.h"

namespace {

// Registers f and expects "ok".
void registerGame(const Site &site, const Form &f)
{
	Result result = site.run(REGISTER, body(f));
	ASSERT_EQ(result.out, textHeader() + nl("ok\n")) << f.name;
	ASSERT_EQ(result.status, 0);
}

std::string dateBytes(const Form &f)
{
	return encode(f).substr(3, 7);
}

// The game as stored: the client's fields with the server's stamp of s.
std::string storedAs(const Form &f, const Form &s)
{
	return encode(stampedLike(f, s));
}

TEST(Registration, FirstUseCreatesTheThreeTables)
{
	Site site;
	Clock before = localNow();
	registerGame(site, game(5, 300, "Ann", "hello"));
	Clock after = localNow();

	std::string best = site.read("data/theBest.ini"), today = site.read("data/bestToday.ini");
	std::string list = site.read("data/lastWinner.ini");
	ASSERT_EQ(best.size(), (size_t)TABLE_SIZE);
	ASSERT_EQ(today.size(), (size_t)TABLE_SIZE);
	ASSERT_EQ(list.size(), (size_t)LIST_SIZE);
	EXPECT_EQ(list.substr(0, 4), std::string("\0\1\0\0", 4));

	Form stored = slot(best, 0, 5);
	EXPECT_TRUE(stampedAt(stored, before, after));
	EXPECT_EQ(encode(stored), storedAs(game(5, 300, "Ann", "hello"), stored));
	EXPECT_EQ(encode(slot(today, 0, 5)), encode(stored));
	EXPECT_EQ(encode(slot(list, 4, 101)), encode(stored));

	// Every other slot holds the empty record, all with one stamp.
	Form firstEmpty = slot(best, 0, 0);
	EXPECT_EQ(firstEmpty.levelTag, 255);
	EXPECT_TRUE(stampedAt(firstEmpty, before, after));
	for (int k = 0; k < 8; k++) {
		if (k == 5)
			continue;
		for (const std::string *table : { &best, &today }) {
			EXPECT_EQ(slot(*table, 0, k).levelTag, 255) << k;
			EXPECT_EQ(dateBytes(slot(*table, 0, k)), dateBytes(firstEmpty)) << k;
		}
	}
	for (int k = 0; k < 400; k++) {
		if (k == 101)
			continue;
		EXPECT_EQ(slot(list, 4, k).levelTag, 255) << k;
		EXPECT_EQ(dateBytes(slot(list, 4, k)), dateBytes(firstEmpty)) << k;
	}
	std::vector<std::string> files = { LOCK_NAME, TODAY_TABLE_NAME, LIST_NAME, BEST_TABLE_NAME };
	// The turnstile in front of the lock, where the lock can be shared.
	if (!isWindows())
		files.insert(files.begin() + 1, TURNSTILE_NAME);
	EXPECT_EQ(site.list("data"), files);
}

TEST(Registration, BestUpdateRule)
{
	const struct {
		int holder, challenger;
		bool replaced;
	} cases[] = {
		{ 120, 119, true }, { 120, 120, false }, { 120, 121, false },
		{ 0, 0, false },    { 65535, 65534, true }, { 300, 65535, false },
	};
	for (const auto &c : cases) {
		Site site;
		registerGame(site, game(2, c.holder, "holder", "hello"));
		registerGame(site, game(2, c.challenger, "challenger", "hello"));
		const char *winner = c.replaced ? "challenger" : "holder";
		for (const char *table : { "data/theBest.ini", "data/bestToday.ini" }) {
			Form best = slot(site.read(table), 0, 2);
			EXPECT_EQ(best.name.c_str(), std::string(winner)) << table << " " << c.holder << " " << c.challenger;
			EXPECT_EQ(best.score, c.replaced ? c.challenger : c.holder);
		}
		// The list takes every game, whatever its score.
		std::string list = site.read("data/lastWinner.ini");
		EXPECT_EQ((int)list[2], 2);
		EXPECT_EQ(slot(list, 4, 201).name.c_str(), std::string("holder"));
		EXPECT_EQ(slot(list, 4, 202).name.c_str(), std::string("challenger"));
	}
	// Any score fills an empty slot, the largest included.
	Site site;
	registerGame(site, game(7, 65535, "Ann", "hello"));
	EXPECT_EQ(slot(site.read("data/theBest.ini"), 0, 7).score, 65535);
}

Form datedGame(int levelTag, const Clock &c)
{
	return dated(game(levelTag, 500, "kept", "hello"), { c.year, c.month, c.day, c.weekDay, 1, 2 });
}

TEST(Registration, TodayTableForgetsOtherDays)
{
	Site site;
	Clock now = localNow();
	std::vector<Form> today;
	for (int k = 0; k < 8; k++)
		today.push_back(datedGame(k, now));
	today[3].day = now.day == 1 ? 2 : now.day - 1; // another day of this month
	today[4].month = (now.month + 1) % 12;         // this day of another month
	today[5].year = now.year - 1;                  // this day of another year
	today[6] = emptyAt(now);
	today[6].score = 77; // empty slots dated today stay as they are
	site.write("data/bestToday.ini", table(today));

	// The all-time table is never cleared, whatever the dates.
	std::vector<Form> allTime;
	for (int k = 0; k < 8; k++) {
		Form old = datedGame(k, now);
		old.year = 90;
		allTime.push_back(old);
	}
	site.write("data/theBest.ini", table(allTime));

	Clock before = localNow();
	registerGame(site, game(1, 9999, "Ann", "hello"));
	Clock after = localNow();

	EXPECT_EQ(site.read("data/theBest.ini"), table(allTime));
	std::string stored = site.read("data/bestToday.ini");
	for (int k : { 0, 2, 6, 7 })
		EXPECT_EQ(encode(slot(stored, 0, k)), encode(today[k])) << k;
	for (int k : { 3, 4, 5 }) {
		EXPECT_EQ(slot(stored, 0, k).levelTag, 255) << k;
		EXPECT_TRUE(stampedAt(slot(stored, 0, k), before, after)) << k;
	}
	// The holder of slot 1 was dated today: 9999 does not beat its 500.
	EXPECT_EQ(encode(slot(stored, 0, 1)), encode(today[1]));
}

TEST(Registration, RingsWrapAndCorruptPositionsRecover)
{
	Site site;
	std::string list = std::string("\0\x62\xfa\x63", 4);
	for (int k = 0; k < 400; k++)
		list += encode(emptyAt(localNow()));
	site.write("data/lastWinner.ini", list);

	registerGame(site, game(1, 10, "99th", "hello"));  // position 98 -> 99
	registerGame(site, game(5, 10, "100th", "hello")); // level 1 again: 99 -> 0
	registerGame(site, game(2, 10, "fixed", "hello")); // corrupt 250 -> 51
	registerGame(site, game(3, 10, "wrap", "hello"));  // 99 -> 0

	std::string stored = site.read("data/lastWinner.ini");
	ASSERT_EQ(stored.size(), (size_t)LIST_SIZE);
	EXPECT_EQ(stored.substr(0, 4), std::string("\0\0\x33\0", 4));
	const std::map<int, std::string> written = { { 199, "99th" }, { 100, "100th" }, { 251, "fixed" }, { 300, "wrap" } };
	for (int k = 0; k < 400; k++) {
		auto it = written.find(k);
		if (it == written.end())
			EXPECT_EQ(stored.substr(4 + k * FORM_SIZE, FORM_SIZE), list.substr(4 + k * FORM_SIZE, FORM_SIZE)) << k;
		else
			EXPECT_EQ(slot(stored, 4, k).name.c_str(), it->second) << k;
	}
}

TEST(Registration, RefusedBodiesTouchNoFile)
{
	std::string token = TEST_TOKEN;
	std::string record = encode(game(0, 10, "Ann", "hello"));
	std::string offByOne = token, withZero = token;
	offByOne[15] ^= 1;
	withZero[3] = '\0';
	const struct {
		const char *label;
		std::string input;
	} cases[] = {
		{ "empty body", "" },
		{ "15 bytes", token.substr(0, 15) },
		{ "token off in its last byte", offByOne + record },
		{ "token with a zero byte", withZero + record },
		{ "709 record bytes", token + record.substr(0, 709) },
	};
	for (const auto &c : cases) {
		Site site;
		EXPECT_EQ(site.run(REGISTER, c.input).out, textError(oracle::WRONG_CLIENT)) << c.label;
		EXPECT_TRUE(site.list("data").empty()) << c.label; // not even the lock file
	}

	// Settings without a token digest cannot accept any client.
	Site site("data_dir=data/\n");
	EXPECT_EQ(site.run(REGISTER, token + record).out, textError(oracle::SETTINGS_INVALID));
	EXPECT_TRUE(site.list("data").empty());
}

TEST(Registration, DigestThatDiffersInAnyOneByteRefusesTheToken)
{
	// The settings hold a well-formed digest that is the token's in all but
	// one of its 32 bytes: the first, the middle two, one of the second half
	// and the last. Either hexadecimal digit of the byte is changed.
	const std::string digest = TEST_TOKEN_DIGEST, record = encode(game(0, 10, "Ann", "hello"));
	const struct {
		int byte;
		int digit; // 0: the high digit, 1: the low one
	} cases[] = { { 0, 1 }, { 15, 0 }, { 16, 1 }, { 16, 0 }, { 24, 1 }, { 30, 0 }, { 31, 1 }, { 31, 0 } };
	for (const auto &c : cases) {
		std::string other = digest;
		char &d = other[2 * c.byte + c.digit];
		d = d == '0' ? '1' : '0';
		ASSERT_NE(other, digest);
		Site site("data_dir=data/\nclient_token_sha256=" + other + "\n");
		Result result = site.run(REGISTER, TEST_TOKEN + record);
		EXPECT_EQ(result.out, textError(oracle::WRONG_CLIENT)) << "byte " << c.byte << " digit " << c.digit;
		EXPECT_TRUE(site.list("data").empty()) << "byte " << c.byte; // not even the lock file
	}
	// The same settings with the token's own digest take the game.
	Site site("data_dir=data/\nclient_token_sha256=" + digest + "\n");
	EXPECT_EQ(site.run(REGISTER, TEST_TOKEN + record).out, okAnswer());
	EXPECT_EQ(slot(site.read("data/lastWinner.ini"), 4, 1).name.c_str(), std::string("Ann"));
}

TEST(Registration, LevelTagBeyondTheTablesIsRefusedAfterTheCheck)
{
	for (int levelTag : { 8, 255 }) {
		Site site;
		EXPECT_EQ(site.run(REGISTER, body(game(levelTag, 10, "Ann", "hello"))).out,
			  textError(oracle::TABLE_READ_RECORD))
			<< levelTag;
		// The tables were created, and nothing entered them.
		std::string best = site.read("data/theBest.ini"), list = site.read("data/lastWinner.ini");
		ASSERT_EQ(best.size(), (size_t)TABLE_SIZE);
		ASSERT_EQ(list.size(), (size_t)LIST_SIZE);
		for (int k = 0; k < 8; k++)
			EXPECT_EQ(slot(best, 0, k).levelTag, 255);
		EXPECT_EQ(list.substr(0, 4), std::string(4, '\0'));
		for (int k = 0; k < 400; k++)
			EXPECT_EQ(slot(list, 4, k).levelTag, 255);
		// The lock was let go.
		registerGame(site, game(0, 10, "Ann", "hello"));
	}
}

TEST(Registration, StoresTheClientsBytesExactly)
{
	Site site;
	Form f = game(0, 0x1A, "Ann", "hello");
	f.name.clear();
	for (int i = 0; i < 200; i++)
		f.name += "\r\n\x1a\xff"[i % 4];
	for (int i = 0; i < 500; i++)
		f.message += (char)(i % 255 + 1);
	f.year = 0;
	f.month = 0;
	f.day = 1;
	Clock before = localNow();
	// Bytes after the 726 of the body are never read.
	Result result = site.run(REGISTER, body(f) + "trailing bytes");
	Clock after = localNow();
	ASSERT_EQ(result.out, textHeader() + nl("ok\n"));

	Form stored = slot(site.read("data/theBest.ini"), 0, 0);
	EXPECT_TRUE(stampedAt(stored, before, after));
	EXPECT_EQ(encode(stored), storedAs(f, stored));
	EXPECT_EQ(encode(slot(site.read("data/lastWinner.ini"), 4, 1)), encode(stored));
}

TEST(Registration, ExistingShortTableIsUsedAsItIs)
{
	Site site;
	std::vector<Form> five(5, emptyAt(localNow()));
	site.write("data/theBest.ini", table(five));
	EXPECT_EQ(site.run(REGISTER, body(game(6, 10, "Ann", "hello"))).out, textError(oracle::TABLE_READ_RECORD));
	EXPECT_EQ(site.read("data/theBest.ini"), table(five));
	registerGame(site, game(2, 10, "Ann", "hello"));
	EXPECT_EQ(site.read("data/theBest.ini").size(), (size_t)(5 * FORM_SIZE));
}

TEST(Registration, TableIsCreatedWholeOrNotAtAll)
{
	Site site;
	// An existing table that cannot be opened is neither replaced nor truncated.
	std::filesystem::create_directory(site.path("data/theBest.ini"));
	EXPECT_EQ(site.run(REGISTER, body(game(0, 10, "Ann", "hello"))).out, textError(oracle::TABLE_CREATE));
	EXPECT_TRUE(std::filesystem::is_directory(site.path("data/theBest.ini")));
	EXPECT_FALSE(site.exists("data/theBest.ini.new"));
	std::filesystem::remove(site.path("data/theBest.ini"));

	// Where the new file cannot be written, no table file appears at all.
	std::filesystem::create_directory(site.path("data/theBest.ini.new"));
	EXPECT_EQ(site.run(REGISTER, body(game(0, 10, "Ann", "hello"))).out, textError(oracle::TABLE_CREATE));
	EXPECT_FALSE(site.exists("data/theBest.ini"));
	std::filesystem::remove(site.path("data/theBest.ini.new"));

	// A new file left behind by a process that died is simply replaced.
	site.write("data/theBest.ini.new", "short");
	registerGame(site, game(0, 10, "Ann", "hello"));
	EXPECT_EQ(site.read("data/theBest.ini").size(), (size_t)TABLE_SIZE);
	EXPECT_FALSE(site.exists("data/theBest.ini.new"));
}

// Each data file the program creates goes under NAME.new first; a link
// found under that name (one that a user of the directory planted, dangling
// or not) is taken away, never written through.
TEST(Registration, ANewFileIsMadeAfreshAndNoLinkUnderItsNameIsFollowed)
{
	if (isWindows())
		GTEST_SKIP() << "a link that a user of the directory plants is a POSIX file system's; wine takes a Unix link "
				"for its target, as no Windows file system does";
	const struct {
		const char *file;
		bool count; // the counter is made by a count, the tables by a registration
		size_t size;
	} files[] = {
		{ "theBest.ini", false, TABLE_SIZE },
		{ "bestToday.ini", false, TABLE_SIZE },
		{ "lastWinner.ini", false, LIST_SIZE },
		{ "counter.ini", true, 0 },
	};
	for (const auto &f : files)
		for (bool dangling : { false, true }) {
			SCOPED_TRACE(std::string(f.file) + (dangling ? ", a dangling link" : ", a link to a file"));
			Site site;
			site.write("victim", "the victim's bytes\n");
			std::string target = site.path(dangling ? "made" : "victim");
			std::filesystem::create_symlink(target, site.path("data/" + std::string(f.file) + ".new"));
			if (f.count)
				EXPECT_EQ(site.run(COUNT).out, okAnswer());
			else
				registerGame(site, game(1, 10, "Ann", "hello"));
			EXPECT_EQ(site.read("victim"), "the victim's bytes\n");
			EXPECT_FALSE(site.exists("made"));
			std::string path = site.path("data/" + std::string(f.file));
			EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
			if (f.size > 0) {
				EXPECT_EQ(site.read("data/" + std::string(f.file)).size(), f.size);
			}
			EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".new")));
		}
}

TEST(Registration, ParallelRegistrationsAllLand)
{
	Site site;
	const int processes = 32;
	std::vector<std::string> bodies;
	for (int i = 0; i < processes; i++)
		bodies.push_back(body(game(i % 8, 1000 + i, "p" + std::to_string(i), "hello")));
	for (const Result &r : site.runAtOnce(REGISTER, bodies))
		EXPECT_EQ(r.out, okAnswer());

	std::string list = site.read("data/lastWinner.ini"), best = site.read("data/theBest.ini");
	for (int level = 0; level < 4; level++) {
		std::set<std::string> expected, found;
		for (int i = level; i < processes; i += 4)
			expected.insert("p" + std::to_string(i));
		EXPECT_EQ((size_t)(unsigned char)list[level], expected.size()) << level;
		for (size_t p = 1; p <= expected.size(); p++)
			found.insert(slot(list, 4, level * 100 + (int)p).name.c_str());
		EXPECT_EQ(found, expected) << level;
	}
	for (int k = 0; k < 8; k++)
		EXPECT_EQ(slot(best, 0, k).score, 1000 + k) << k;
}

} // namespace
