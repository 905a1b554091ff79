// The operator's commands of the companion tool (remove, repair, backup,
// restore) from outside, together with the program: what they leave behind
// must serve registrations, counts and pages, and pass the tool's check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "pages.h"
#include "records.h"
#include "requests.h"
#include "site.h"
#include "tool.h"

namespace {

// A game stamped at minute of 1 January of the year 1900 + 126.
Form stampedGame(int levelTag, int score, const std::string &name, int minute)
{
	// The stamp is 1 January 2026, a Thursday: years count from 1900, months from 0 and weekdays
	// from Sunday as 0. The minute is split into hour and minute, so 524 becomes 8:44, and callers
	// must stay below 1440 to keep the hour under 24.
	Form f = game(levelTag, score, name);
	f.year = 126, f.month = 0, f.day = 1, f.weekDay = 4, f.hour = minute / 60, f.minute = minute % 60;
	return f;
}

void registerOk(const Site &site, const Form &f)
{
	// A wrong answer is reported under the game's name but does not stop the test, so later checks
	// still show what followed from it.
	EXPECT_EQ(site.run(REGISTER, body(f)).out, okAnswer()) << f.name;
}

// The name of a record form, up to its first zero byte.
std::string nameOf(const Form &f)
{
	return f.name.c_str();
}

// Every file of the data directory, name to bytes.
std::map<std::string, std::string> snapshot(const Site &site, const std::string &dir = "data")
{
	// Two snapshots compare equal when the same names hold the same bytes, so one comparison
	// catches a changed file, a new one and a missing one.
	std::map<std::string, std::string> files;
	for (const std::string &name : site.list(dir))
		files[name] = site.read(dir + "/" + name);
	return files;
}

// The records of level's ring in the list file newest first, walked as the
// pages walk it.
std::vector<Form> ringForms(const std::string &list, int level)
{
	std::vector<Form> forms;
	// The cast keeps a byte above 127 from turning negative. An empty list makes at() throw
	// instead of reading past the end.
	int p = (unsigned char)list.at(level);
	// From position byte 3 the walk visits positions 3, 2, 1, 0, 99, 98 and so on, once round at
	// most, and ends at the first empty record. Games behind a gap are therefore invisible here,
	// which is why a ring must be closed up when games leave it.
	for (int i = 0; i < RING_SIZE; i++) {
		Form f = slot(list, LIST_BASE, level * RING_SIZE + (p - i + RING_SIZE) % RING_SIZE);
		if (f.levelTag == oracle::EMPTY_TAG)
			break;
		forms.push_back(f);
	}
	return forms;
}

// The names of level's last winners newest first.
std::vector<std::string> ringNames(const std::string &list, int level)
{
	std::vector<std::string> names;
	for (const Form &f : ringForms(list, level))
		names.push_back(nameOf(f));
	return names;
}

// The name of level's newest game, "" when there is none.
std::string newest(const std::string &list, int level)
{
	std::vector<std::string> names = ringNames(list, level);
	return names.empty() ? "" : names[0];
}

// What a page writes for level's list: the blocks of these records, newest
// first, or the empty-list text.
std::string listPage(const std::vector<Form> &newestFirst)
{
	std::string out;
	for (const Form &f : newestFirst)
		out += recordBlock(f) + "<br>\n";
	return newestFirst.empty() ? "No games yet.\n" : out;
}

// --- remove ----------------------------------------------------------------

TEST(Remove, TakesAForgedGameOutOfItsBestSlotsAndItsRing)
{
	Site site;
	// Games are placed from position 1 on, so Ann, Mallory and Bob land in slots 101, 102 and 103.
	// LevelTag 5 is level 1 with tag 1: it shares the ring of levelTag 1 but has best slots of its
	// own.
	registerOk(site, game(1, 11, "Ann"));
	registerOk(site, game(5, 2, "Mallory", "forged"));
	registerOk(site, game(1, 20, "Bob"));
	// After B comes the table (1 all-time, 2 today), then the slot plus one, then the field, with
	// 9 for the name. B169 is thus the name in all-time slot 5, B129 that in slot 1, and B32- the
	// list of level 1.
	const std::string pageText = "[%Replace%B169][%Replace%B269][%Replace%B129][%Replace%B32-]";
	std::string before = page(site, pageText);
	ASSERT_NE(before.find("Mallory"), std::string::npos);

	// A dry run shows the three copies and changes nothing.
	auto files = snapshot(site);
	Result dry = runTool(site.root, { "remove", "data/", "--name", "Mallory", "--dry-run" });
	EXPECT_EQ(dry.status, 0) << dry.err;
	// The space after the slot number keeps slot 5 from matching slot 50. Slot 102 is level 1
	// times 100 plus position 2.
	for (const char *where : { "theBest.ini    slot 5 ", "bestToday.ini  slot 5 ", "lastWinner.ini slot 102 (level 1 pos 2)" })
		EXPECT_NE(dry.out.find(where), std::string::npos) << where << "\n" << dry.out;
	// The count is of copies, not of games: one game sits in both best tables and in the ring.
	EXPECT_NE(dry.out.find("3 records would go; nothing changed (dry run)\n"), std::string::npos) << dry.out;
	EXPECT_EQ(snapshot(site), files);

	Result removed = runTool(site.root, { "remove", "data/", "--name", "Mallory" });
	EXPECT_EQ(removed.status, 0) << removed.err;
	// Bob moves from position 3 into the freed position 2, and the position byte follows him.
	EXPECT_NE(removed.out.find("position byte 1 3 -> 2\n3 records removed\n"), std::string::npos) << removed.out;
	std::string list = site.read("data/lastWinner.ini");
	EXPECT_EQ(list.size(), (size_t)LIST_SIZE);
	EXPECT_EQ((int)list[1], 2);
	std::vector<Form> ring = ringForms(list, 1);
	ASSERT_EQ(ring.size(), 2u);
	EXPECT_EQ(nameOf(ring[0]), "Bob");
	EXPECT_EQ(nameOf(ring[1]), "Ann");
	// No other game of levelTag 5 is left in the ring, so both slots show "/" for empty, while
	// Ann's slot 1 is untouched.
	EXPECT_EQ(page(site, pageText), htmlHeader() + nl("[/][/][Ann][" + listPage(ring) + "]"));
	EXPECT_EQ(toolCheck(site), "ok\n");

	// The next registration of the level follows the newest game left.
	registerOk(site, game(1, 30, "Cy"));
	list = site.read("data/lastWinner.ini");
	// Cy lands on position 3, right after Bob. Had the byte stayed at 3 after the removal, Cy
	// would have gone to 4 and the empty position 3 would have hidden Bob and Ann from the walk.
	EXPECT_EQ((int)list[1], 3);
	EXPECT_EQ(ringNames(list, 1), (std::vector<std::string>{ "Cy", "Bob", "Ann" }));
	// Lower scores are better, so Cy's 30 does not displace Ann's 11.
	EXPECT_EQ(page(site, "[%Replace%B169][%Replace%B129]"), htmlHeader() + nl("[/][Ann]"));
}

// A ring of level 2 made of numbered games, game k registered k-th (k from
// first to last) at position k mod 100, stamped k minutes after midnight.
std::string numberedRing(int first, int last)
{
	// The score equals k, so a score option picks games by number, and odd and even games get
	// different levelTags of the same level. Up to 100 games fit without overwriting: for 31 to
	// 130, game 130 is at position 30 and the oldest, 31, right behind it at position 31.
	std::map<int, Form> records;
	for (int k = first; k <= last; k++)
		records[200 + k % 100] = stampedGame(k % 2 ? 2 : 6, k, "g" + std::to_string(k), k);
	// The four position bytes come first, one for each level. The explicit length is needed
	// because a plain literal would end at its first zero byte.
	return listFile(std::string("\0\0", 2) + (char)(last % 100) + '\0', records);
}

TEST(Remove, ClosesUpAFullAndAWrappedRing)
{
	// Each case gives the games to plant, the choice to remove and the numbers that must go.
	// Options combine, so level and score must both match, and "below 40" leaves out 40 itself.
	// Removing slot 299 takes game 99 and pulls game 100 from position 0 back to 99, across the
	// ring's seam.
	const struct {
		const char *label;
		int first, last;
		std::vector<std::string> args;
		std::set<int> gone;
	} cases[] = {
		{ "full ring, one game by slot", 1, 100, { "--slot", "250" }, { 50 } },
		{ "full ring, the newest", 1, 100, { "--name", "g100" }, { 100 } },
		{ "full ring, the oldest ten", 1, 100, { "--score-below", "11" }, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
		{ "wrapped ring, scattered by level and score", 31, 130, { "--level", "2", "--score-below", "40" },
		  { 31, 32, 33, 34, 35, 36, 37, 38, 39 } },
		{ "wrapped ring, across position 0", 31, 130, { "--slot", "299" }, { 99 } },
		{ "wrapped ring, the newest", 31, 130, { "--name", "g130" }, { 130 } },
		{ "part ring, every game", 1, 40, { "--level", "2" }, {} },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		Site site;
		site.write("data/lastWinner.ini", numberedRing(c.first, c.last));
		std::vector<std::string> kept;
		std::set<int> gone = c.gone;
		// This case leaves its set empty in the table and gets all its numbers here.
		if (std::string(c.label) == "part ring, every game")
			for (int k = c.first; k <= c.last; k++)
				gone.insert(k);
		// Counting down gives the names newest first, the order in which ringNames returns them.
		for (int k = c.last; k >= c.first; k--)
			if (!gone.count(k))
				kept.push_back("g" + std::to_string(k));

		std::vector<std::string> args = { "remove", "data/" };
		args.insert(args.end(), c.args.begin(), c.args.end());
		Result result = runTool(site.root, args);
		EXPECT_EQ(result.status, 0) << result.err;
		EXPECT_NE(result.out.find(std::to_string(gone.size()) + " record" + (gone.size() == 1 ? "" : "s") + " removed\n"),
			  std::string::npos)
			<< result.out;
		std::string list = site.read("data/lastWinner.ini");
		EXPECT_EQ(ringNames(list, 2), kept);
		// The games left keep their places from the oldest on; the
		// position byte names the newest left.
		int oldest = c.last - 99 >= c.first ? (c.last + 1) % 100 : c.first % 100;
		// With 31 to 130 and one game gone, the oldest stays at 31 and 99 are kept, so the byte is
		// (31 + 98) mod 100 = 29. With every game of 1 to 40 gone it is (1 + 0 - 1 + 100) mod 100
		// = 0; the added 100 keeps the sum from going negative.
		EXPECT_EQ((int)(unsigned char)list[2], (oldest + (int)kept.size() - 1 + 100) % 100);
		int games = 0;
		// All 100 positions are counted directly, because the walk stops at the first empty record
		// and would miss a stale copy left behind it.
		for (int position = 0; position < 100; position++)
			games += slot(list, 4, 200 + position).levelTag != 255;
		EXPECT_EQ(games, (int)kept.size()) << "a freed position still holds a game";
		EXPECT_EQ(page(site, "%Replace%B33-"), htmlHeader() + nl(listPage(ringForms(list, 2))));
		EXPECT_EQ(toolCheck(site), "ok\n");

		// A new game comes first and pushes out none of the others.
		registerOk(site, game(2, 5, "new"));
		// Each case removes at least one game, so at most 99 are left and the new one fits. In a
		// ring still full it would overwrite the oldest.
		kept.insert(kept.begin(), "new");
		EXPECT_EQ(ringNames(site.read("data/lastWinner.ini"), 2), kept);
	}
}

TEST(Remove, RefusesBadChoicesAndDamagedTablesChangingNothing)
{
	// A null damage means the directory stays intact and the arguments alone must cause the
	// refusal. The fixture holds one game, Ann with score 11 in slot 101, and the choices are made
	// against it: "An" is only a prefix, 5 is below her score, slot 150 is empty, and slot 101
	// contradicts level 0.
	const struct {
		const char *label;
		std::vector<std::string> args;
		std::function<void(const Site &)> damage;
	} cases[] = {
		{ "a name that matches nothing", { "remove", "data/", "--name", "Nobody" }, nullptr },
		{ "a name that is a prefix", { "remove", "data/", "--name", "An" }, nullptr },
		{ "a level without games", { "remove", "data/", "--level", "3" }, nullptr },
		{ "a score below every game", { "remove", "data/", "--score-below", "5" }, nullptr },
		{ "a slot without a game", { "remove", "data/", "--slot", "150" }, nullptr },
		{ "a slot and another level", { "remove", "data/", "--slot", "101", "--level", "0" }, nullptr },
		{ "no choice", { "remove", "data/" }, nullptr },
		{ "no data directory", { "remove", "--name", "Ann" }, nullptr },
		{ "two data directories", { "remove", "data/", "data/", "--name", "Ann" }, nullptr },
		{ "level 4", { "remove", "data/", "--level", "4" }, nullptr },
		{ "slot 400", { "remove", "data/", "--slot", "400" }, nullptr },
		{ "score -1", { "remove", "data/", "--score-below", "-1" }, nullptr },
		{ "name without value", { "remove", "data/", "--name" }, nullptr },
		{ "option twice", { "remove", "data/", "--name", "Ann", "--name", "Bob" }, nullptr },
		{ "unknown option", { "remove", "data/", "--tag", "1" }, nullptr },
		{ "a directory that does not exist", { "remove", "nowhere/", "--name", "Ann" }, nullptr },
		{ "a directory that is none", { "remove", "empty/", "--name", "Ann" }, nullptr },
		{ "a short all-time table", { "remove", "data/", "--name", "Ann" },
		  [](const Site &s) { s.write("data/theBest.ini", s.read("data/theBest.ini").substr(0, 700)); } },
		{ "a corrupt position byte", { "remove", "data/", "--name", "Ann" },
		  [](const Site &s) {
			  std::string list = s.read("data/lastWinner.ini");
			  // Positions run from 0 to 99, so 250 names no record of the ring.
			  list[1] = (char)250;
			  s.write("data/lastWinner.ini", list);
		  } },
	};
	for (const auto &c : cases) {
		Site site;
		registerOk(site, game(1, 11, "Ann"));
		// A count makes the counter file exist, so the comparison below covers it too.
		site.run(COUNT);
		std::filesystem::create_directory(site.path("empty"));
		if (c.damage)
			c.damage(site);
		// Taken after the damage, so the test also shows that a refused removal does not mend a
		// broken table on the way.
		auto files = snapshot(site);
		expectRefused(runTool(site.root, c.args), c.label);
		EXPECT_EQ(snapshot(site), files) << c.label;
		// A refusal must not leave anything in a directory that was never a data directory, not
		// even a file made while looking at it.
		EXPECT_TRUE(site.list("empty").empty()) << c.label;
	}
}

// A best slot that loses its game takes the best game of its levelTag left
// in the ring. Each case plants or registers games of levelTag 1 and removes
// some; the page shows slot 1 of both tables, name and score.
struct Refill {
	// The label also becomes the test's name through caseName, so two labels must not reduce to
	// the same letters and digits.
	const char *label;
	std::function<void(const Site &)> setup;
	std::vector<std::string> options;
	std::string allTime, today;      // "name score", "/ /" for an empty slot
	std::vector<std::string> ring;   // level 1's names newest first afterwards
	// Each is looked for behind a line feed, so it must start a line of the output other than the
	// first; it may stop short of the line's end.
	std::vector<std::string> lines;  // lines of the output, dry run or not
};

// The local time now with the year before: a day that is not today.
Clock lastYear()
{
	Clock c = localNow();
	c.year--;
	return c;
}

// Writes the list with these games of level 1 at positions 1 on, the
// position byte on the last, and the two best tables with best in slot 1.
void plantLevel1(const Site &site, const std::vector<Form> &ring, const Form &best)
{
	// The games are given oldest first: ring[0] goes to slot 101 and the last one to the position
	// that the byte names. Position 0 stays empty and ends the walk. The ring must hold fewer than
	// 100 games for its size to be a valid position.
	std::map<int, Form> records;
	for (size_t i = 0; i < ring.size(); i++)
		records[101 + (int)i] = ring[i];
	site.write("data/lastWinner.ini", listFile(std::string("\0", 1) + (char)ring.size() + std::string("\0\0", 2), records));
	// The same best game goes into both tables as it is, whatever its date, so the caller must
	// choose one that also belongs in the today table.
	std::vector<Form> slots(8, emptyAt(localNow()));
	slots[1] = best;
	site.write("data/theBest.ini", table(slots));
	site.write("data/bestToday.ini", table(slots));
}

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing parameter.
// Without it, it would print the raw bytes of the struct.
void PrintTo(const Refill &c, std::ostream *out)
{
	*out << c.label;
}

// Holds no state: each test builds its own Site, and the class exists to give TEST_P its parameter
// type.
class RemoveRefill : public ::testing::TestWithParam<Refill> {};

TEST_P(RemoveRefill, TakesTheBestGameLeftInTheRing)
{
	// The same arguments run twice, first with --dry-run added. Both outputs must contain the
	// expected lines, so the preview is held to what the real run reports.
	const Refill &c = GetParam();
	Site site;
	c.setup(site);
	const std::string slotPage = "[%Replace%B129 %Replace%B123][%Replace%B229 %Replace%B223]";
	std::vector<std::string> args = { "remove", "data/" };
	args.insert(args.end(), c.options.begin(), c.options.end());

	// A planted fixture that already fails the check would make every later result meaningless, so
	// the test stops here.
	ASSERT_EQ(toolCheck(site), "ok\n");
	auto files = snapshot(site);
	std::vector<std::string> dryArgs = args;
	dryArgs.push_back("--dry-run");
	Result dry = runTool(site.root, dryArgs);
	EXPECT_EQ(dry.status, 0) << dry.err;
	for (const std::string &line : c.lines)
		EXPECT_NE(dry.out.find("\n" + line), std::string::npos) << line << "\n" << dry.out;
	EXPECT_NE(dry.out.find("nothing changed (dry run)\n"), std::string::npos) << dry.out;
	// Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both maps with the
	// bytes of all tables.
	EXPECT_TRUE(snapshot(site) == files) << "the dry run changed a file";

	Result removed = runTool(site.root, args);
	EXPECT_EQ(removed.status, 0) << removed.err;
	for (const std::string &line : c.lines)
		EXPECT_NE(removed.out.find("\n" + line), std::string::npos) << line << "\n" << removed.out;
	EXPECT_EQ(page(site, slotPage), htmlHeader() + nl("[" + c.allTime + "][" + c.today + "]"));
	EXPECT_EQ(ringNames(site.read("data/lastWinner.ini"), 1), c.ring);
	EXPECT_EQ(toolCheck(site), "ok\n");

	// A slow game after it beats only an empty slot.
	registerOk(site, game(1, 900, "Slow"));
	EXPECT_EQ(page(site, slotPage), htmlHeader() + nl("[" + (c.allTime == "/ /" ? "Slow 900" : c.allTime) + "][" +
							  (c.today == "/ /" ? "Slow 900" : c.today) + "]"));
}

// The cases: games of level 1 and tag 0 unless a case says otherwise.
const Refill refills[] = {
	{ "the lower score, in both tables",
	  [](const Site &s) {
		  // Mallory's 3 takes slot 1 in both tables. Once it is gone, Ada's 60 in slot 101 beats
		  // Bob's 75 in slot 102, although Bob is the newer.
		  registerOk(s, game(1, 60, "Ada"));
		  registerOk(s, game(1, 75, "Bob"));
		  registerOk(s, game(1, 3, "Mallory", "forged"));
	  },
	  { "--name", "Mallory" }, "Ada 60", "Ada 60", { "Bob", "Ada" },
	  { "theBest.ini    slot 1 takes slot 101             1     1   0    60 ",
	    "bestToday.ini  slot 1 takes slot 101             1     1   0    60 " } },
	{ "of equal scores the earlier game",
	  [](const Site &s) {
		  // The tie goes to slot 101, the older game. Scanning from the newest and keeping the
		  // first best score would pick Dee in slot 102.
		  registerOk(s, game(1, 40, "Cy"));
		  registerOk(s, game(1, 40, "Dee"));
		  registerOk(s, game(1, 3, "Mallory"));
	  },
	  { "--name", "Mallory" }, "Cy 40", "Cy 40", { "Dee", "Cy" },
	  { "theBest.ini    slot 1 takes slot 101 ", "bestToday.ini  slot 1 takes slot 101 " } },
	{ "the today table takes only games of today",
	  [](const Site &s) {
		  // The tables need different answers from one ring: Old has the best score left, 10 in
		  // slot 101, but is dated a year back, so the today table passes over it and takes Ada
		  // from slot 102.
		  Form mallory = dated(game(1, 3, "Mallory"), localNow());
		  plantLevel1(s, { dated(game(1, 10, "Old"), lastYear()), dated(game(1, 60, "Ada"), localNow()), mallory },
			      mallory);
	  },
	  { "--name", "Mallory" }, "Old 10", "Ada 60", { "Ada", "Old" },
	  { "theBest.ini    slot 1 takes slot 101 ", "bestToday.ini  slot 1 takes slot 102 " } },
	{ "no game of today left",
	  [](const Site &s) {
		  // With only last year's game left, the today slot has no candidate and becomes empty,
		  // while the all-time slot still takes it.
		  Form mallory = dated(game(1, 3, "Mallory"), localNow());
		  plantLevel1(s, { dated(game(1, 10, "Old"), lastYear()), mallory }, mallory);
	  },
	  { "--name", "Mallory" }, "Old 10", "/ /", { "Old" },
	  { "theBest.ini    slot 1 takes slot 101 ",
	    "bestToday.ini  slot 1 becomes empty: no game of levelTag 1 of today is left in the ring of level 1\n" } },
	{ "a game of the other tag takes no slot",
	  [](const Site &s) {
		  // LevelTag 5 lies in the same ring as levelTag 1, so Ada is found on the walk but does
		  // not qualify for slot 1.
		  registerOk(s, game(5, 60, "Ada"));
		  registerOk(s, game(1, 3, "Mallory"));
	  },
	  { "--name", "Mallory" }, "/ /", "/ /", { "Ada" },
	  { "theBest.ini    slot 1 becomes empty: no game of levelTag 1 is left in the ring of level 1\n" } },
	{ "games that go in the same run take no slot",
	  [](const Site &s) {
		  // Ada's 40 goes with Mallory's 3, so she must not be chosen although she has the best
		  // score besides his. The output names Bob's slot 102 as it was before the ring closed
		  // up; afterwards he is in 101.
		  registerOk(s, game(1, 40, "Ada"));
		  registerOk(s, game(1, 75, "Bob"));
		  registerOk(s, game(1, 3, "Mallory"));
	  },
	  { "--score-below", "50" }, "Bob 75", "Bob 75", { "Bob" },
	  { "theBest.ini    slot 1 takes slot 102 ", "bestToday.ini  slot 1 takes slot 102 " } },
	{ "a slot's copy in the ring stays and takes the slot back",
	  [](const Site &s) {
		  // A client's retry within the minute: two identical games.
		  Form ada = dated(game(1, 60, "Ada"), localNow());
		  // The ring is Bob in 101 and two identical records in 102 and 103. Removing slot 103
		  // also clears the best slots that hold the same game, and the twin in 102 then fills
		  // them, so the pages show no change there.
		  plantLevel1(s, { dated(game(1, 90, "Bob"), localNow()), ada, ada }, ada);
	  },
	  { "--slot", "103" }, "Ada 60", "Ada 60", { "Ada", "Bob" },
	  { "theBest.ini    slot 1 takes slot 102 ", "bestToday.ini  slot 1 takes slot 102 ",
	    "lastWinner.ini slot 103 (level 1 pos 3) " } },
};

// A test name of a label: its words joined in camel case.
template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
	// GoogleTest accepts letters, digits and underscores in a parameter name, and names must be
	// unique in a suite. "no game of today left" becomes NoGameOfTodayLeft.
	std::string name;
	bool upper = true;
	for (const char *c = info.param.label; *c != '\0'; c++) {
		// The cast matters because isalnum is undefined for negative values, which a plain char
		// can have.
		if (!isalnum((unsigned char)*c)) {
			upper = true;
			continue;
		}
		name += upper ? (char)toupper((unsigned char)*c) : *c;
		upper = false;
	}
	return name;
}

INSTANTIATE_TEST_SUITE_P(Remove, RemoveRefill, ::testing::ValuesIn(refills), caseName<Refill>);

// --- repair ----------------------------------------------------------------

// What a damage case leaves: the files it writes over a populated data
// directory, and the slots of games that repair must keep, file to slots
// (base 0 for the best tables, 4 for the list).
struct Damage {
	// Used for the trace of a failure.
	const char *label;
	std::function<void(const Site &)> plant;
	// These slots are compared with their bytes after the damage, not with the populated original.
	// Slots whose games may move when a ring closes up must not be listed.
	std::map<std::string, std::vector<int>> kept;
	// Extra checks run right after the repair, before new registrations change the files; null
	// means none.
	std::function<void(const Site &)> after;
};

// A data directory with a game in every best slot and 30 games in each ring,
// stamped by the program, and a count.
void populateAll(const Site &site)
{
	// Fifteen rounds of eight levelTags make 120 games, 30 in each level's ring at positions 1 to
	// 30, as levelTags t and t + 4 share a ring. Scores fall from 100 to 86, so each round beats
	// the one before and the best slots end with the last round's games.
	for (int round = 0; round < 15; round++)
		for (int levelTag = 0; levelTag < 8; levelTag++)
			registerOk(site, game(levelTag, 100 - round, "r" + std::to_string(round) + "t" + std::to_string(levelTag)));
	site.run(COUNT);
}

// Both ends are included: range(0, 6) names seven slots.
std::vector<int> range(int from, int to)
{
	std::vector<int> out;
	for (int i = from; i <= to; i++)
		out.push_back(i);
	return out;
}

TEST(Repair, MendsEachDamageSoThatRequestsWorkAgain)
{
	// The date lines of a counter file, between its first two numbers and its last three. Taking
	// the day of the run keeps the planted date current.
	const std::string today = [] {
		Clock now = localNow();
		return std::to_string(now.year) + "\n" + std::to_string(now.month) + "\n" + std::to_string(now.day) + "\n";
	}();
	// The cases are built on populateAll's layout: 30 games in each ring at positions 1 to 30 and
	// a best score of 86 in each slot. An empty kept map means that nothing is promised about
	// single slots.
	const Damage cases[] = {
		{ "an all-time table of 0 bytes", [](const Site &s) { s.write("data/theBest.ini", ""); }, {}, nullptr },
		{ "an all-time table one byte short", [](const Site &s) { cut(s, "theBest.ini", TABLE_SIZE - 1); },
		  { { "theBest.ini", range(0, 6) } }, nullptr },
		{ "a today table cut inside slot 3", [](const Site &s) { cut(s, "bestToday.ini", 3 * FORM_SIZE + 355); },
		  { { "bestToday.ini", range(0, 2) } }, nullptr },
		{ "a long today table", [](const Site &s) { s.write("data/bestToday.ini", s.read("data/bestToday.ini") + "xyz"); },
		  { { "bestToday.ini", range(0, 7) } }, nullptr },
		{ "a list of 0 bytes", [](const Site &s) { s.write("data/lastWinner.ini", ""); }, {}, nullptr },
		{ "a list cut inside its position bytes", [](const Site &s) { cut(s, "lastWinner.ini", 2); }, {}, nullptr },
		{ "a list cut inside the ring of level 2",
		  [](const Site &s) { cut(s, "lastWinner.ini", 4 + 262 * FORM_SIZE + 7); },
		  { { "lastWinner.ini", range(0, 261) } },
		  [](const Site &s) {
			  std::string list = s.read("data/lastWinner.ini");
			  // The first three rings have their games at positions 1 to 30, before the cut in
			  // slot 262, so their bytes stay at 30, 0x1e. Level 3 lies wholly behind the cut; its
			  // byte stays too, though its ring is now empty.
			  EXPECT_EQ(list.substr(0, 4), std::string("\x1e\x1e\x1e\x1e", 4));
			  EXPECT_EQ(ringNames(list, 3).size(), 0u);
		  } },
		{ "position bytes 100, 199, 255 and 99",
		  [](const Site &s) {
			  // Three bytes are beyond 99 and one, 99, is valid. The games of level 0 sit at
			  // positions 10 to 20. Those of level 1 run from 95 over the seam to 4 with rising
			  // minutes, and those of level 2 from 96 to 3 all in one minute, so there time alone
			  // cannot tell which is newest.
			  std::map<int, Form> records;
			  for (int k = 10; k <= 20; k++)
				  records[k] = stampedGame(0, k, "a" + std::to_string(k), k);
			  for (int k = 95; k <= 104; k++)
				  records[100 + k % 100] = stampedGame(5, k, "b" + std::to_string(k), 7 * 60 + k);
			  // The same minute: the last of the run going forward is the newest.
			  for (int k = 96; k <= 103; k++)
				  records[200 + k % 100] = stampedGame(2, k, "c" + std::to_string(k), 500);
			  s.write("data/lastWinner.ini", listFile(std::string("\x64\xc7\xff\x63", 4), records));
		  },
		  {},
		  [](const Site &s) {
			  std::string list = s.read("data/lastWinner.ini");
			  // Levels 0, 1 and 2 get the positions of a20, b104 and c103: 20, 4 and 3. Level 3
			  // has no games and its byte was in range, so 99 stays.
			  EXPECT_EQ(list.substr(0, 4), std::string("\x14\x04\x03\x63", 4));
			  EXPECT_EQ(ringNames(list, 0).size(), 11u);
			  EXPECT_EQ(newest(list, 1), "b104");
			  EXPECT_EQ(ringNames(list, 1).size(), 10u);
			  EXPECT_EQ(newest(list, 2), "c103");
			  EXPECT_EQ(ringNames(list, 2).size(), 8u);
		  } },
		{ "games of other levels and tag 2 in the rings",
		  [](const Site &s) {
			  // The first byte of a record is its levelTag. Slot 105 now claims level 0 inside the
			  // ring of level 1, slot 110 holds 13, beyond the highest levelTag 7, and slot 330,
			  // the newest of level 3, claims level 2.
			  patch(s, "lastWinner.ini", 4 + 105 * FORM_SIZE, std::string(1, '\0'));
			  patch(s, "lastWinner.ini", 4 + 110 * FORM_SIZE, "\x0d");
			  patch(s, "lastWinner.ini", 4 + 330 * FORM_SIZE, "\x02");
		  },
		  { { "lastWinner.ini", range(0, 99) } },
		  [](const Site &s) {
			  std::string list = s.read("data/lastWinner.ini");
			  // Two of level 1's 30 games are dropped and the rest close up, so both byte and
			  // count are 28. Level 3 loses its newest and goes back to 29. Level 0's ring gains
			  // nothing from slot 105.
			  EXPECT_EQ((int)list[1], 28);
			  EXPECT_EQ(ringNames(list, 1).size(), 28u);
			  EXPECT_EQ((int)list[3], 29);
		  } },
		{ "a game in another levelTag's best slot",
		  [](const Site &s) {
			  // Slot 3 takes slot 2's game, better than slot 2's holder;
			  // slot 6 holds levelTag 9.
			  std::string best = s.read("data/theBest.ini");
			  // Bytes 1 and 2 are the score, low byte first, so the moved game scores 1 and beats
			  // the 86 in slot 2.
			  std::string moved = best.substr(2 * FORM_SIZE, FORM_SIZE);
			  moved[1] = 1, moved[2] = 0;
			  best.replace(3 * FORM_SIZE, FORM_SIZE, moved);
			  best[6 * FORM_SIZE] = 9;
			  s.write("data/theBest.ini", best);
		  },
		  { { "theBest.ini", { 0, 1, 4, 5, 7 } } },
		  [](const Site &s) {
			  std::string best = s.read("data/theBest.ini");
			  // The stray game goes to the slot of its own levelTag because it is the better one.
			  // Slots 3 and 6 stay empty: unlike remove, repair does not refill them, although the
			  // ring still holds games of levelTag 3.
			  EXPECT_EQ(slot(best, 0, 2).score, 1);
			  EXPECT_EQ(slot(best, 0, 3).levelTag, 255);
			  EXPECT_EQ(slot(best, 0, 6).levelTag, 255);
		  } },
		{ "dates out of range",
		  [](const Site &s) {
			  // Bytes 5 to 9 of a record are month, day, weekday, hour and minute. The patches set
			  // month 12, day 0, weekdays 7 and 9, and 24:60. Slot 399 is behind level 3's 30
			  // games, so there the date of an empty record is hit.
			  patch(s, "theBest.ini", 6 * FORM_SIZE + 5, "\x0c");
			  patch(s, "bestToday.ini", 0 * FORM_SIZE + 6, std::string(1, '\0'));
			  patch(s, "lastWinner.ini", 4 + 399 * FORM_SIZE + 7, "\x07");
			  patch(s, "lastWinner.ini", 4 + 101 * FORM_SIZE + 7, "\x09");
			  patch(s, "theBest.ini", 5 * FORM_SIZE + 8, "\x18\x3c");
		  },
		  {},
		  [](const Site &s) {
			  std::string list = s.read("data/lastWinner.ini");
			  // Values too high come down to the highest allowed, not to zero: weekday 9 becomes 6
			  // and month 12 becomes 11.
			  EXPECT_EQ(slot(list, 4, 101).weekDay, 6);
			  EXPECT_EQ(slot(s.read("data/theBest.ini"), 0, 6).month, 11);
		  } },
		{ "counter garbage lines", [](const Site &s) { s.write("data/counter.ini", "abc\n-\n+\n x\n\n12abc\n\t7\n3 4\n"); },
		  {}, nullptr },
		{ "counter with a line of 5000 digits",
		  [today](const Site &s) { s.write("data/counter.ini", std::string(5000, '7') + "\n5\n" + today + "1\n2\n3\n"); },
		  {}, nullptr },
		{ "counter with zero bytes and carriage returns",
		  [today](const Site &s) {
			  // The lengths 9 and 7 carry the zero bytes into the file; without them each string
			  // would end at its first one.
			  s.write("data/counter.ini", std::string("12\0" "99\n5\r\n", 9) + today + std::string("1\r\n2\n\0\n", 7));
		  },
		  {}, nullptr },
		{ "counter numbers beyond 32 bits",
		  [today](const Site &s) { s.write("data/counter.ini", "-99999999999\n99999999999\n" + today + "-1\n60\n-7\n"); },
		  {}, nullptr },
		{ "counter of one line of 5000 digits", [](const Site &s) { s.write("data/counter.ini", std::string(5000, '5')); },
		  {}, nullptr },
		{ "counter of seven lines, today above the total",
		  [](const Site &s) { s.write("data/counter.ini", "3\n5\n126\n0\n1\n0\n0\n"); }, {},
		  [](const Site &s) { EXPECT_EQ(s.read("data/counter.ini").substr(0, 4), "3\n3\n"); } },
		{ "every damage at once",
		  [](const Site &s) {
			  // A hundred bytes end inside slot 0 and 5000 inside slot 7, since 7 records take
			  // 4970.
			  cut(s, "theBest.ini", 100);
			  cut(s, "bestToday.ini", 5000);
			  patch(s, "lastWinner.ini", 0, "\xff\xff\xff\xff");
			  s.write("data/counter.ini", "x\n");
		  },
		  {}, nullptr },
	};
	// The 120 registrations run once; each case starts from a copy of the resulting files, so no
	// case sees another's damage.
	Site populated;
	populateAll(populated);
	const auto files = snapshot(populated);
	for (const Damage &c : cases) {
		SCOPED_TRACE(c.label);
		Site site;
		for (const auto &f : files)
			site.write("data/" + f.first, f.second);
		c.plant(site);
		auto damaged = snapshot(site);
		// Guards the cases themselves: damage that the check does not notice would let the repair
		// pass without doing anything.
		ASSERT_NE(toolCheck(site), "ok\n");

		Result repaired = runTool(site.root, { "repair", "data/" });
		EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
		// "check: ok" and its line feed are 10 bytes. With a shorter output the subtraction below
		// would wrap and substr would throw, so the test stops here first.
		ASSERT_GE(repaired.out.size(), 10u);
		EXPECT_EQ(repaired.out.substr(repaired.out.size() - 10), "check: ok\n") << repaired.out;
		EXPECT_EQ(toolCheck(site), "ok\n");
		for (const char *name : { "theBest.ini", "bestToday.ini" })
			EXPECT_EQ(site.read(std::string("data/") + name).size(), (size_t)TABLE_SIZE) << name;
		EXPECT_EQ(site.read("data/lastWinner.ini").size(), (size_t)LIST_SIZE);
		for (const auto &k : c.kept) {
			// The list has its four position bytes before slot 0; the best tables start with slot
			// 0 at once.
			int base = k.first == "lastWinner.ini" ? 4 : 0;
			std::string now = site.read("data/" + k.first);
			for (int n : k.second)
				EXPECT_EQ(encode(slot(now, base, n)), encode(slot(damaged.at(k.first), base, n)))
					<< k.first << " slot " << n;
		}
		if (c.after)
			c.after(site);
		// A second run must find nothing left, so one repair brings the directory to a state that
		// repair itself accepts.
		EXPECT_EQ(runTool(site.root, { "repair", "data/" }).out, "nothing to repair: check finds no damage\n");

		// Registrations, counts and pages work again.
		for (int level = 0; level < 4; level++)
			registerOk(site, game(level, 1, "after" + std::to_string(level)));
		EXPECT_EQ(site.run(COUNT).out, okAnswer());
		// A score of 1 beats the 86 of the populated slots, so all-time slot 0 and today slot 3
		// must show the new games. The rest of the page reads two rings and two counter values and
		// must not report an error.
		std::string shown = page(site, "%Replace%B119|%Replace%B249|%Replace%B31-|%Replace%B34-|%Replace%C1|%Replace%C8");
		EXPECT_EQ(shown.find("Error"), std::string::npos) << shown;
		EXPECT_EQ(shown.find(htmlHeader() + "after0|after3|"), 0u) << shown;
		std::string list = site.read("data/lastWinner.ini");
		for (int level = 0; level < 4; level++)
			EXPECT_EQ(newest(list, level), "after" + std::to_string(level));
		EXPECT_EQ(toolCheck(site), "ok\n");
	}
}

// A list or a best table cut short: repair keeps every game that can be
// read, and the pages show each ring's games again.
struct CutFile {
	const char *label;
	const char *file;  // the file that is cut
	size_t size;       // to this many bytes
	std::function<void(const Site &)> plant; // a change before the cut, or nullptr
	// True when the cut leaves the score, date and time whole, as after 12, 300 or 709 bytes of a
	// record; after 2 or 7 bytes the game is lost and the slot becomes empty.
	bool keepsCut;     // the slot the cut runs through keeps its bytes, the rest zero
	std::vector<std::vector<std::string>> rings; // each level's names afterwards, newest first
	std::string best;  // the all-time slots 0 to 3 afterwards, by name
	// Each is searched for with a line feed after it, so it must reach the end of its line.
	std::vector<std::string> lines; // lines of repair's output
};

void PrintTo(const CutFile &c, std::ostream *out)
{
	*out << c.label;
}

// Names gk from k = from down to to.
std::vector<std::string> numbered(int from, int to)
{
	std::vector<std::string> names;
	for (int k = from; k >= to; k--)
		names.push_back("g" + std::to_string(k));
	return names;
}

// The rings before any cut: level 0 two games, level 1 three, level 2 a
// full ring that wrapped (numberedRing(31, 130)), level 3 five.
const std::vector<std::vector<std::string>> wholeRings = {
	{ "a2", "a1" }, { "Cy", "Bob", "Ada" }, numbered(130, 31), { "d5", "d4", "d3", "d2", "d1" }
};

// Writes the lists and the all-time table that the cases cut: every game
// with a message that fills its field, so that a cut in it shows.
void plantCutFixture(const Site &site)
{
	// The ring of level 2 comes complete with its position byte 30; the other levels are written
	// into the same string below.
	std::string list = numberedRing(31, 130);
	std::string fill(500, 'm');
	std::map<int, Form> records;
	records[1] = stampedGame(0, 50, "a1", 60);
	records[2] = stampedGame(0, 40, "a2", 61);
	records[101] = stampedGame(1, 60, "Ada", 62);
	records[102] = stampedGame(1, 75, "Bob", 63);
	records[103] = stampedGame(1, 80, "Cy", 64);
	for (int k = 1; k <= 5; k++)
		records[300 + k] = stampedGame(3, 20 + k, "d" + std::to_string(k), 70 + k);
	// The loop covers the games of levels 0, 1 and 3; level 2 keeps the records from numberedRing.
	// Each record replaces 710 bytes in place, so the slots behind it do not move.
	for (auto &r : records) {
		r.second.message = fill;
		list.replace(4 + r.first * FORM_SIZE, FORM_SIZE, encode(r.second));
	}
	// Each byte names the last game planted for its level. Index 2 is left out because
	// numberedRing has set it.
	list[0] = 2, list[1] = 3, list[3] = 5;
	site.write("data/lastWinner.ini", list);
	std::vector<Form> slots(8, emptyAt(localNow()));
	for (int k = 0; k < 4; k++) {
		// Slots 0 to 3 hold games named best0 to best3 and slots 4 to 7 stay empty.
		slots[k] = stampedGame(k, 10 + k, "best" + std::to_string(k), k);
		slots[k].message = fill;
	}
	site.write("data/theBest.ini", table(slots));
}

class RepairCut : public ::testing::TestWithParam<CutFile> {};

TEST_P(RepairCut, KeepsEveryReadableGameOnItsRingsWalk)
{
	const CutFile &c = GetParam();
	Site site;
	plantCutFixture(site);
	if (c.plant)
		c.plant(site);
	// Read after the case's own change and before the cut, as the reference for the bytes that
	// must survive.
	const std::string whole = site.read(std::string("data/") + c.file);
	cut(site, c.file, c.size);

	Result repaired = runTool(site.root, { "repair", "data/" });
	EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
	for (const std::string &line : c.lines)
		EXPECT_NE(repaired.out.find(line + "\n"), std::string::npos) << line << "\n" << repaired.out;
	EXPECT_EQ(repaired.out.substr(repaired.out.size() - 10), "check: ok\n") << repaired.out;

	// The division finds the slot the cut runs through. For 73133 bytes of the list, 73129 / 710
	// gives slot 102 with 709 bytes of it left.
	int base = std::string(c.file) == "lastWinner.ini" ? LIST_BASE : 0, cutAt = (int)(c.size - base) / FORM_SIZE;
	std::string now = site.read(std::string("data/") + c.file);
	std::string form = now.substr(base + cutAt * FORM_SIZE, FORM_SIZE);
	size_t kept = (c.size - base) % FORM_SIZE;
	// The slot can be checked where it was: a ring closes up from its oldest game on, so a kept
	// game in front of the gap does not move.
	if (c.keepsCut)
		EXPECT_EQ(form, whole.substr(base + cutAt * FORM_SIZE, kept) + std::string(FORM_SIZE - kept, '\0'));
	else
		EXPECT_EQ(slot(now, base, cutAt).levelTag, 255);

	// The pages and dump show each ring's games; the all-time table its.
	std::string list = site.read("data/lastWinner.ini");
	std::string dumped = runTool(site.root, { "dump", "data/" }).out;
	for (int level = 0; level < 4; level++) {
		SCOPED_TRACE("level " + std::to_string(level));
		EXPECT_EQ(ringNames(list, level), c.rings[level]);
		EXPECT_EQ(page(site, "%Replace%B3" + std::to_string(level + 1) + "-"),
			  htmlHeader() + nl(listPage(ringForms(list, level))));
		size_t games = c.rings[level].size();
		// dump prints the position byte even for a ring without records, so the expected line
		// takes it from the repaired list.
		std::string shown = "  level " + std::to_string(level) + ", position " +
				    std::to_string((unsigned char)list[level]) + ": " +
				    (games == 0 ? std::string("no records")
						: std::to_string(games) + (games == 1 ? " record" : " records") + ", newest first");
		EXPECT_NE(dumped.find(shown + "\n"), std::string::npos) << shown << "\n" << dumped;
	}
	EXPECT_EQ(page(site, "%Replace%B119 %Replace%B129 %Replace%B139 %Replace%B149"), htmlHeader() + nl(c.best));

	// The next game of each level comes first: the position byte named the
	// newest game left.
	for (int level = 0; level < 4; level++) {
		registerOk(site, game(level, 1, "new" + std::to_string(level)));
		std::vector<std::string> names = { "new" + std::to_string(level) };
		// A full ring of 100 loses its oldest game to the new one, so at most 99 of the old names
		// remain behind it.
		names.insert(names.end(), c.rings[level].begin(), c.rings[level].begin() + std::min<size_t>(99, c.rings[level].size()));
		EXPECT_EQ(ringNames(site.read("data/lastWinner.ini"), level), names) << "level " << level;
	}
	EXPECT_EQ(toolCheck(site), "ok\n");
}

// The entries copy wholeRings, so this array must be defined after it: dynamic initialisation
// within a translation unit follows the order of definition. Sizes are a number of whole records
// plus the bytes left of the next one, and the list adds its 4 position bytes.
const CutFile cutFiles[] = {
	{ "slot 102 short of its last byte", "lastWinner.ini", 4 + 103 * FORM_SIZE - 1, nullptr, true,
	  { { "a2", "a1" }, { "Bob", "Ada" }, {}, {} }, "best0 best1 best2 best3",
	  { "lastWinner.ini: slot 102 (level 1, position 2): cut after 709 of its 710 bytes: its game \"Bob\" kept, the rest zero",
	    "lastWinner.ini: 73133 bytes: slots 103-399 completed with empty records",
	    "lastWinner.ini: the ring of level 1 closed up, position byte 1 3 -> 2" } },
	{ "inside a game's score", "lastWinner.ini", 4 + 102 * FORM_SIZE + 2, nullptr, false,
	  { { "a2", "a1" }, { "Ada" }, {}, {} }, "best0 best1 best2 best3",
	  { "lastWinner.ini: slot 102 (level 1, position 2): cut after 2 of its 710 bytes, inside its score, date and time: "
	    "its game (levelTag 1) is lost, the slot is empty",
	    "lastWinner.ini: the ring of level 1 closed up, position byte 1 3 -> 1" } },
	{ "a wrapped ring inside a name", "lastWinner.ini", 4 + 270 * FORM_SIZE + 12, nullptr, true,
	  { { "a2", "a1" }, { "Cy", "Bob", "Ada" }, [] {
		   // The lost positions 71 to 99 open a gap in the middle of the walk. Games 100 to 130
		   // move up behind position 70, so the newest goes from 30 to 1: 71 + 30 = 101, mod 100.
		   std::vector<std::string> names = numbered(130, 100);
		   // Game g70 keeps 12 bytes: 10 of score, date and time with the levelTag, and two
		   // letters of its name. It stays in the ring as "g7".
		   names.push_back("g7");
		   std::vector<std::string> older = numbered(69, 31);
		   names.insert(names.end(), older.begin(), older.end());
		   return names;
	   }(), {} },
	  "best0 best1 best2 best3",
	  { "lastWinner.ini: slot 270 (level 2, position 70): cut after 12 of its 710 bytes: its game \"g7\" kept, the rest zero",
	    "lastWinner.ini: the ring of level 2 closed up, position byte 2 30 -> 1" } },
	{ "a position byte on lost records, empty ones before the games", "lastWinner.ini", 4 + 350 * FORM_SIZE + 3,
	  [](const Site &s) { patch(s, "lastWinner.ini", 3, "\x3c"); }, false, wholeRings, "best0 best1 best2 best3",
	  { "lastWinner.ini: position byte 3 was 60, with no game on its walk: set to 5, the newest game left" } },
	{ "a best table inside a message", "theBest.ini", 2 * FORM_SIZE + 300, nullptr, true, wholeRings,
	  "best0 best1 best2 /",
	  { "theBest.ini: slot 2: cut after 300 of its 710 bytes: its game \"best2\" kept, the rest zero",
	    "theBest.ini: 1720 bytes: slots 3-7 completed with empty records" } },
	{ "a best table inside a date", "theBest.ini", 2 * FORM_SIZE + 7, nullptr, false, wholeRings, "best0 best1 / /",
	  { "theBest.ini: slot 2: cut after 7 of its 710 bytes, inside its score, date and time: its game (levelTag 2) is "
	    "lost, the slot is empty",
	    "theBest.ini: 1427 bytes: slots 2-7 completed with empty records" } },
};

INSTANTIATE_TEST_SUITE_P(Repair, RepairCut, ::testing::ValuesIn(cutFiles), caseName<CutFile>);

TEST(Repair, RefusesWhatIsNoDataDirectory)
{
	Site site;
	std::filesystem::create_directory(site.path("empty"));
	// In turn: no directory, one that does not exist, one without any data files, two directories,
	// and an option in place of a directory.
	for (const std::vector<std::string> &args :
	     std::vector<std::vector<std::string>>{ { "repair" }, { "repair", "nowhere/" }, { "repair", "empty/" },
						    { "repair", "data/", "data/" }, { "repair", "--all" } })
		expectRefused(runTool(site.root, args), args.back());
	// Repair completes short tables, but it must not create a set of tables where there were none.
	EXPECT_TRUE(site.list("empty").empty());
}

// --- backup and restore ----------------------------------------------------

TEST(Backup, UnderLoadRestoresCleanWithEveryGameRegisteredBefore)
{
	Site site;
	registerOk(site, game(0, 50, "early"));
	// The 96 games spread evenly, 24 to a level, which with "early" is far below the 100 of a
	// ring. No game is pushed out, so a name missing from the backup means that the backup missed
	// it.
	const int workers = 16, rounds = 6;
	std::mutex mutex;
	std::map<std::string, std::chrono::steady_clock::time_point> answered;
	std::atomic<int> done{ 0 };
	std::vector<std::thread> threads;
	for (int w = 0; w < workers; w++)
		threads.emplace_back([&, w] {
			for (int r = 0; r < rounds; r++) {
				std::string name = "w" + std::to_string(w) + "r" + std::to_string(r);
				Result result = site.run(REGISTER, body(game((w + r) % 8, 100 + w, name)));
				if (w % 4 == 0)
					site.run(COUNT);
				std::lock_guard<std::mutex> hold(mutex);
				// The time is taken after the answer has arrived, so a time before the backup's
				// start proves that the registration was complete by then.
				if (result.out == okAnswer())
					answered[name] = std::chrono::steady_clock::now();
			}
			done++;
		});
	// Back up while about a third of the games are in.
	for (;;) {
		{
			std::lock_guard<std::mutex> hold(mutex);
			if (answered.size() >= (size_t)workers * rounds / 3)
				break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	// Taken before the tool is started, so games answered while it starts up are not demanded of
	// the backup.
	auto began = std::chrono::steady_clock::now();
	Result backup = runTool(site.root, { "backup", "data/", "saved.backup" });
	// All threads are joined before any check. After that the map can be read without the mutex.
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(backup.status, 0) << backup.err;
	EXPECT_EQ(done.load(), workers);
	EXPECT_EQ(answered.size(), (size_t)workers * rounds);

	// Restoring into another site shows that the one backup file is enough.
	Site copy;
	std::filesystem::copy_file(site.path("saved.backup"), copy.path("saved.backup"));
	Result restored = runTool(copy.root, { "restore", "saved.backup", "data/" });
	EXPECT_EQ(restored.status, 0) << restored.err;
	EXPECT_NE(restored.out.find("check: ok\n"), std::string::npos) << restored.out;
	EXPECT_EQ(toolCheck(copy), "ok\n");

	std::set<std::string> inBackup;
	std::string list = copy.read("data/lastWinner.ini");
	for (int level = 0; level < 4; level++)
		for (const std::string &name : ringNames(list, level))
			inBackup.insert(name);
	EXPECT_TRUE(inBackup.count("early"));
	int before = 0;
	// Games answered after the start may be in the backup or not; both are right, so they are
	// passed over.
	for (const auto &a : answered)
		if (a.second < began) {
			before++;
			EXPECT_TRUE(inBackup.count(a.first)) << a.first << " was registered before the backup began";
		}
	// The waiting loop saw at least 32 answers before the start, so this shows that the loop above
	// did check that many games.
	EXPECT_GE(before, workers * rounds / 3);
	// The restored position bytes must lead a new game to the front of its ring.
	registerOk(copy, game(3, 1, "later"));
	EXPECT_EQ(newest(copy.read("data/lastWinner.ini"), 3), "later");
}

TEST(Backup, AllCarriesTheSiteAndRestoreGivesBackEveryByte)
{
	Site site;
	registerOk(site, game(2, 9, "Ann"));
	site.run(COUNT);
	page(site, "%Replace%B33-");
	site.write("data/t0.html", "template zero %Replace%B33-");
	// Of the four templates named, two are in the directory, one lies outside and one does not
	// exist. With --all the last two must be reported and left out, without failing the backup.
	site.write("data/" + configName(), config({ "t0.html", "t1.html", "../outside.html", "gone.html" }));
	// The length 17 takes in the literal's closing zero. The zero bytes and the carriage return
	// would show any treatment of the file as text.
	site.write("data/t1.html", std::string("binary \0\r\n bytes", 17));
	site.write("outside.html", "not in the data directory");

	Result plain = runTool(site.root, { "backup", "data/", "plain.backup" });
	EXPECT_EQ(plain.status, 0) << plain.err;
	Result all = runTool(site.root, { "backup", "--all", "data/", "all.backup" });
	EXPECT_EQ(all.status, 0) << all.err;
	EXPECT_NE(all.out.find("template \"../outside.html\": outside the data directory, not in the backup\n"),
		  std::string::npos)
		<< all.out;
	EXPECT_NE(all.out.find("template \"gone.html\": absent, not in the backup\n"), std::string::npos) << all.out;
	std::string text = site.read("all.backup");
	// The first line, with its line feed, is 16 bytes. Each file then has a header line with its
	// name and its length in bytes.
	EXPECT_EQ(text.substr(0, 16), "fennor-backup 1\n");
	EXPECT_NE(text.find("\nfile t1.html 17\n"), std::string::npos);

	// The lock file and the turnstile are no part of the site: the program's
	// requests make the turnstile, the tool does not.
	auto files = snapshot(site);
	files.erase("Fennor.lockfile");
	files.erase("Fennor.lockgate");
	{
		Site copy;
		std::filesystem::copy_file(site.path("all.backup"), copy.path("all.backup"));
		EXPECT_EQ(runTool(copy.root, { "restore", "all.backup", "data/" }).status, 0);
		auto restored = snapshot(copy);
		restored.erase("Fennor.lockfile");
		EXPECT_FALSE(copy.exists("data/Fennor.lockgate")) << "made by the tool";
		// Whole maps are compared, so a file too many fails as well as one that is missing or
		// altered.
		EXPECT_EQ(restored, files);
		EXPECT_FALSE(copy.exists("outside.html"));
	}
	{
		// Without --all only the tables and the counter come back, over
		// what the directory holds; a counter absent at the backup goes.
		site.remove("data/counter.ini");
		EXPECT_EQ(runTool(site.root, { "backup", "data/", "nocounter.backup" }).status, 0);
		Site copy;
		registerOk(copy, game(1, 5, "Other"));
		copy.run(COUNT);
		copy.write("data/t0.html", "mine");
		std::filesystem::copy_file(site.path("nocounter.backup"), copy.path("nocounter.backup"));
		Result result = runTool(copy.root, { "restore", "nocounter.backup", "data/" });
		EXPECT_EQ(result.status, 0) << result.err;
		// The counter is deleted, not kept: left in place, the target's own count would stand
		// beside another site's tables.
		EXPECT_FALSE(copy.exists("data/counter.ini"));
		EXPECT_EQ(copy.read("data/t0.html"), "mine");
		EXPECT_EQ(copy.read("data/lastWinner.ini"), files.at("lastWinner.ini"));
	}
}

TEST(Backup, RefusesWhatIsNoBackupOrIsCutChangingNothing)
{
	Site site;
	registerOk(site, game(2, 9, "Ann"));
	ASSERT_EQ(runTool(site.root, { "backup", "data/", "good.backup" }).status, 0);
	const std::string good = site.read("good.backup");
	std::string flipped = good;
	// One bit changes and the length does not, so the structure of the backup stays intact and
	// only a check of the contents can notice.
	flipped[5000] ^= 1;
	std::string renamed = good;
	// Both strings are 16 bytes, so all that follows keeps its place and the file's length line
	// still fits its contents.
	renamed.replace(renamed.find("file theBest.ini"), 16, "file ../Best.ini");
	const struct {
		const char *label;
		std::string bytes;
	} cases[] = {
		{ "empty", "" },
		{ "not a backup", "hello\n" },
		{ "the first line only", good.substr(0, 16) },
		{ "cut inside a file", good.substr(0, 3000) },
		{ "cut before the end line", good.substr(0, good.rfind("end ")) },
		{ "cut inside the digest", good.substr(0, good.size() - 5) },
		{ "without its last line feed", good.substr(0, good.size() - 1) },
		{ "a byte changed", flipped },
		{ "a name outside the data directory", renamed },
		{ "something after the end", good + "x" },
	};
	// The target has a game of its own, so a restore that wrote some tables before noticing the
	// fault would show in the comparison.
	for (const auto &c : cases) {
		Site target;
		registerOk(target, game(0, 1, "Mine"));
		target.write("in.backup", c.bytes);
		auto files = snapshot(target);
		expectRefused(runTool(target.root, { "restore", "in.backup", "data/" }), c.label);
		EXPECT_EQ(snapshot(target), files) << c.label;
		// "../Best.ini" seen from the data directory is a file at the site's root.
		EXPECT_FALSE(target.exists("Best.ini")) << c.label;
	}
	for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
		     { "restore", "good.backup", "nowhere/" },
		     { "restore", "missing.backup", "data/" },
		     { "restore", "good.backup" },
		     { "backup", "data/" },
		     { "backup", "nowhere/", "x.backup" },
		     { "backup", "data/", "x.backup", "--everything" } })
		expectRefused(runTool(site.root, args), args[0] + " " + args[1]);
	// Neither the missing directory nor the unknown option may leave an output file behind.
	EXPECT_FALSE(site.exists("x.backup"));
}

TEST(Usage, HelpDescribesTheOperatorsCommands)
{
	Result help = runTool(".", { "--help" });
	EXPECT_EQ(help.status, 0);
	for (const char *command : { "remove DATADIR [--level L] [--slot N] [--name TEXT] [--score-below S]",
				     "repair DATADIR", "backup DATADIR FILE [--all]", "restore FILE DATADIR" })
		EXPECT_NE(help.out.find(std::string("fennor-tool ") + command), std::string::npos) << command;
}

// --- the Windows build reads what the tool wrote ---------------------------

// Runs body with the harness set to run the Windows build under wine;
// FENNOR_WINDOWS_EXE names it.
void asWindows(const std::function<void()> &body)
{
	// The value is copied because the pointer from getenv may not outlive the setenv below.
	// FENNOR_EXE and FENNOR_WINDOWS_EXE must both be set; the test checks the latter before it
	// calls this.
	std::string exe = getenv("FENNOR_EXE");
	setenv("FENNOR_TARGET", "windows", 1);
	setenv("FENNOR_EXE", getenv("FENNOR_WINDOWS_EXE"), 1);
	// A failed ASSERT inside body returns from body only, so the settings are still put back. The
	// target becomes "posix" whatever it was before.
	body();
	setenv("FENNOR_TARGET", "posix", 1);
	setenv("FENNOR_EXE", exe.c_str(), 1);
}

TEST(WindowsBuild, ServesWhatThePosixToolRestoredAndRepaired)
{
	if (getenv("FENNOR_WINDOWS_EXE") == nullptr || *getenv("FENNOR_WINDOWS_EXE") == '\0')
		GTEST_SKIP() << "runs as tool.windows.ServesWhatThePosixToolRestoredAndRepaired, with the Windows build";
	// Made with the POSIX program and tool, before the switch: the backup carries a ring that has
	// been closed up and best slots that have been cleared.
	Site posix;
	registerOk(posix, game(1, 7, "Ann"));
	registerOk(posix, game(5, 3, "Mallory"));
	registerOk(posix, game(1, 9, "Bob"));
	posix.run(COUNT);
	ASSERT_EQ(runTool(posix.root, { "remove", "data/", "--name", "Mallory" }).status, 0);
	ASSERT_EQ(runTool(posix.root, { "backup", "data/", "saved.backup" }).status, 0);

	// Inside, the program runs as the Windows build and has to serve files written by the POSIX
	// tool.
	asWindows([&] {
		Site site;
		std::filesystem::copy_file(posix.path("saved.backup"), site.path("saved.backup"));
		Result restored = runTool(site.root, { "restore", "saved.backup", "data/" });
		ASSERT_EQ(restored.status, 0) << restored.err;
		std::vector<Form> ring = ringForms(site.read("data/lastWinner.ini"), 1);
		ASSERT_EQ(ring.size(), 2u);
		// Slot 5 is empty after the removal, Ann's 7 still beats Bob's 9, and the total of 1 came
		// over with the counter.
		EXPECT_EQ(page(site, "[%Replace%B169][%Replace%B129][%Replace%C1][%Replace%B32-]"),
			  htmlHeader() + nl("[/][Ann][1][" + listPage(ring) + "]"));
		registerOk(site, game(1, 2, "Cy"));
		EXPECT_EQ(ringNames(site.read("data/lastWinner.ini"), 1), (std::vector<std::string>{ "Cy", "Bob", "Ann" }));

		// A short table and a corrupt position byte fail the Windows build
		// until the POSIX tool has repaired them.
		cut(site, "theBest.ini", 1500);
		patch(site, "lastWinner.ini", 1, "\xfa");
		// Two lines are fewer than a full counter file has, and they end as Windows text does. The
		// total of 5 must survive the repair.
		site.write("data/counter.ini", "5\r\n1\r\n");
		EXPECT_NE(site.run(REGISTER, body(game(6, 4, "Di"))).out, okAnswer());
		Result repaired = runTool(site.root, { "repair", "data/" });
		EXPECT_EQ(repaired.status, 0) << repaired.out;
		registerOk(site, game(6, 4, "Di"));
		EXPECT_EQ(site.run(COUNT).out, okAnswer());
		// Di holds slot 6, Cy's slot 1 came through the cut, and the total went from 5 to 6 with
		// the one count since the repair.
		EXPECT_EQ(page(site, "[%Replace%B179][%Replace%B129][%Replace%C1]"), htmlHeader() + nl("[Di][Cy][6]"));
		// Di went into the ring of level 2, so Cy is still the newest of level 1 once its byte,
		// 250 before the repair, names a position again.
		EXPECT_EQ(newest(site.read("data/lastWinner.ini"), 1), "Cy");
		EXPECT_EQ(toolCheck(site), "ok\n");
	});
}

} // namespace
