// Damaged data files: counter lines that are garbage or too long, huge
// configuration and settings lines, short tables and corrupt position bytes.
// The program reads them as its line reader and number conversion do, and
// answers with the step's message where they cannot be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>

#include "dataDirectory.h"
#include "aftermath.h"
#include "pages.h"
#include "requests.h"

namespace {

// The expected values are worked out from the oracle's reading of the same text, so no case
// carries its own results. The page is requested before the count because it must leave the
// damaged text alone, while the count overwrites it.
TEST(DamagedFiles, CounterLinesThatAreGarbageOrTooLong)
{
	Clock now = localNow();
	const std::string today = lines({ now.year, now.month, now.day });
	// A line too long for one read continues as the next line, which shifts all that follow. Two
	// lines of 5000 blanks thus make four, and with the three of the date and the last one the
	// text has the eight needed. 5000 digits alone make only two. Texts with zero bytes are given
	// their length, since a plain literal would end at the first one.
	const struct {
		const char *label;
		std::string text;
	} cases[] = {
		{ "garbage lines", "abc\n-\n+\n x\n\n12abc\n\t7\n3 4\n" },
		{ "a line of 5000 digits", std::string(5000, '7') + "\n5\n" + today + "1\n2\n3\n" },
		{ "a line of 5000 letters", "9\n" + std::string(5000, 'x') + "\n" + today + "1\n2\n3\n" },
		{ "a line of 4095 digits", std::string(4095, '1') + "\n3\n" + today + "4\n5\n6\n" },
		{ "a line of 4094 digits", std::string(4094, '2') + "\n3\n" + today + "4\n5\n6\n" },
		{ "lines of 5000 blanks before the digits", std::string(5000, ' ') + "12\n" + std::string(5000, ' ') + "4\n" + today + "1\n" },
		{ "zero bytes and carriage returns", std::string("12\0" "99\n5\r\n", 9) + today + std::string("1\r\n2\n\0\n", 7) },
		{ "a last line of 5000 digits", "3\n1\n" + today + "4\n5\n" + std::string(5000, '8') },
		{ "numbers beyond 32 bits", "-99999999999\n99999999999\n" + today + "-1\n60\n-7\n" },
		{ "one line of 5000 digits alone", std::string(5000, '5') },
	};
	const std::string weekNames[7] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		std::vector<std::string> read;
		oracle::readLines(c.text, 8, read);
		std::vector<long long> v;
		for (const std::string &line : read)
			v.push_back(oracle::toInt(line));
		bool enough = v.size() == 8;
		// A stored date other than today's makes today's count start again at 0. This also happens
		// when a split line has moved other values into the date's places.
		if (enough && (v[2] != now.year || v[3] != now.month || v[4] != now.day))
			v[1] = 0;

		// A page shows the values as read.
		Site site;
		site.write("data/counter.ini", c.text);
		std::string shown = page(site, "%Replace%C1|%Replace%C2|%Replace%C3|%Replace%C4|%Replace%C5|%Replace%C6|"
					       "%Replace%C7|%Replace%C8.");
		std::string expected;
		if (!enough) {
			expected = htmlError(oracle::CANNOT_READ);
		} else {
			char minute[32];
			snprintf(minute, sizeof minute, "%02d", (int)v[6]);
			// The file holds years since 1900 and months from 0, so 124 and 0 would be shown as
			// 2024 and 1.
			expected = std::to_string(v[0]) + "|" + std::to_string(v[1]) + "|" + std::to_string(v[2] + 1900) + "|" +
				   std::to_string(v[3] + 1) + "|" + std::to_string(v[4]) + "|" + std::to_string(v[5]) + "|" + minute + "|";
			// The week day comes last in the template, and an invalid one ends the page: the error
			// stands in place of the name and the closing full stop is missing. The value -7 takes
			// this way.
			expected += v[7] >= 0 && v[7] <= 6 ? weekNames[v[7]] + "." : htmlError(oracle::NOT_A_WEEK_DAY);
		}
		EXPECT_EQ(shown, htmlHeader() + expected);
		EXPECT_EQ(site.read("data/counter.ini"), c.text);

		// A count writes the new values over the old text.
		Clock before = localNow();
		Result result = site.run(COUNT);
		Clock after = localNow();
		// With fewer than eight lines the count is refused before anything is written, so the
		// damaged text must still be there byte for byte.
		if (!enough) {
			EXPECT_EQ(result.out, textError(oracle::CANNOT_READ));
			EXPECT_EQ(site.read("data/counter.ini"), c.text);
			continue;
		}
		EXPECT_EQ(result.out, textHeader() + nl("ok\n"));
		// The counts stop at INT_MAX instead of wrapping: 2147483647 + 1 is formed in long long
		// and cut back to 2147483647.
		long long total = std::min(v[0] + 1, (long long)INT_MAX), todays = std::min(v[1] + 1, (long long)INT_MAX);
		std::string file = site.read("data/counter.ini");
		// The new text does not truncate the file, so whatever the old one held beyond its length
		// remains, such as the rest of 5000 digits.
		EXPECT_TRUE(file == overlay(c.text, countedAt(total, todays, before)) ||
			    file == overlay(c.text, countedAt(total, todays, after)))
			<< printable(file);
	}
}

TEST(DamagedFiles, HugeConfigurationAndSettingsLines)
{
	// Far beyond the 4095 bytes that one read of a configuration line yields: 100000 bytes fill 24
	// such pieces and leave 1720. Overlong settings lines are not used in pieces; even a comment
	// of this length makes the settings invalid.
	const std::string huge(100000, 'h'), digits(100000, '9');
	const std::string normalPage = htmlHeader() + nl("/cgi-bin/fennor?data/ No games yet.\n");
	const std::string settings = Site::defaultSettings();
	std::string hugeFirst = config({ "t0.html" });
	hugeFirst.insert(0, huge);
	std::string hugeCount = config({ "t0.html" });
	// With one template the count stands alone on its line as 1. The newlines on both sides keep
	// the search from hitting a 1 inside another line.
	hugeCount.replace(hugeCount.find("\n1\n"), 3, "\n" + digits + "\n");
	// The first line read in pieces: piece 17 stands where the template
	// count belongs, and holds no digits.
	const struct {
		const char *label;
		std::string settings, config, body;
	} cases[] = {
		{ "a location line of 100 KB", settings, hugeFirst, errorPage(oracle::FILE_INDEX_RANGE) },
		{ "a template name of 100 KB", settings, config({ huge }), htmlHeader() + htmlError(oracle::PATH_TOO_LONG) },
		{ "a template count of 100 KB of digits", settings, hugeCount, htmlHeader() + htmlError(oracle::WRONG_CONFIG) },
		{ "an empty-list text of 100 KB", settings, config({ "t0.html" }, huge),
		  htmlHeader() + nl("/cgi-bin/fennor?data/ " + huge.substr(0, 4095) + "\n") },
		{ "a line of 100 KB after the last", settings, config({ "t0.html" }) + huge + "\n", normalPage },
		{ "a settings comment of 100 KB", "#" + huge + "\n" + settings, config({ "t0.html" }),
		  htmlHeader() + htmlError(oracle::SETTINGS_INVALID) },
		{ "a permitted directory of 100 KB besides", "data_dir=" + huge + "\n" + settings, config({ "t0.html" }),
		  htmlHeader() + htmlError(oracle::SETTINGS_INVALID) },
		{ "a settings line of 50 MB", std::string(50000000, '#') + "\n" + settings, config({ "t0.html" }),
		  htmlHeader() + htmlError(oracle::SETTINGS_INVALID) },
		{ "a settings line of 100 KB of no known name", huge + "=x\n" + settings, config({ "t0.html" }),
		  htmlHeader() + htmlError(oracle::SETTINGS_INVALID) },
	};
	for (const auto &c : cases) {
		Site site(c.settings);
		site.write("data/" + configName(), c.config);
		// Shows the location line and the text for an empty list, so damage to either is visible
		// in the answer. No table files are written, hence the normal page has no games.
		site.write("data/t0.html", "%Replace%A %Replace%B31");
		EXPECT_EQ(site.run(PAGE).out, c.body) << c.label;
	}
}

// One damaged data directory and what a page and then the registrations make of it. answers is
// indexed along with games and needs an entry for each.
struct TableDamage {
	const char *label;
	std::map<std::string, std::string> files;
	std::vector<Form> games;            // registered one after the other
	std::vector<std::string> answers;   // each registration's message, "" for "ok"
	// An expected body that ends in an error lacks the closing bracket of the template, because
	// the page stops there.
	std::string pageTemplate, pageBody; // a page before the registrations
	std::map<std::string, size_t> sizes; // the files' sizes afterwards
	// Left null where the damage remains. When set, it also has the companion tool check the
	// directory.
	std::function<void(const std::string &list)> after;
};

TEST(DamagedFiles, ShortTablesAndCorruptPositionBytes)
{
	Clock now = localNow();
	std::string empty = encode(emptyAt(now));
	// The records are stamped with today's date, so a registration does not take them for those of
	// another day and renew them.
	auto slots = [&](int n) {
		std::string out;
		for (int k = 0; k < n; k++)
			out += empty;
		return out;
	};
	const std::string best = slots(8), list = std::string(4, '\0') + slots(400);
	std::string positions = std::string("\x64\xc7\xff\x63", 4) + slots(400);
	const std::string readError = oracle::htmlError(oracle::READ_ERROR);
	// A cut slot harms only what reads it: with the last byte of the all-time table gone, level
	// tag 7 is refused and 6 accepted. The today table is different, as a registration looks
	// through its slots for other days, so a cut in slot 3 refuses level tag 0 too. In the cut
	// list, position 60 moves to 61 and slot 261 is written past the old end, which makes 262
	// slots.
	const TableDamage cases[] = {
		{ "an all-time table of 0 bytes",
		  { { BEST_TABLE_NAME, "" }, { TODAY_TABLE_NAME, best }, { LIST_NAME, list } },
		  { game(3, 10, "a") }, { oracle::TABLE_READ_RECORD }, "[%Replace%B143]", "[" + readError,
		  { { BEST_TABLE_NAME, 0 } }, nullptr },
		{ "an all-time table one byte short",
		  { { BEST_TABLE_NAME, best.substr(0, best.size() - 1) }, { TODAY_TABLE_NAME, best }, { LIST_NAME, list } },
		  { game(7, 10, "a"), game(6, 10, "b") }, { oracle::TABLE_READ_RECORD, "" }, "[%Replace%B173][%Replace%B183]", "[/][" + readError,
		  { { BEST_TABLE_NAME, best.size() - 1 }, { LIST_NAME, LIST_SIZE } }, nullptr },
		{ "a today table cut inside slot 3",
		  { { BEST_TABLE_NAME, best }, { TODAY_TABLE_NAME, best.substr(0, 3 * FORM_SIZE + 355) }, { LIST_NAME, list } },
		  { game(0, 10, "a") }, { oracle::TABLE_READ_RECORD }, "[%Replace%B313]", "[" + oracle::htmlError(oracle::TABLE_READ_RECORD),
		  { { TODAY_TABLE_NAME, 3 * FORM_SIZE + 355 } }, nullptr },
		{ "a list of 0 bytes",
		  { { BEST_TABLE_NAME, best }, { TODAY_TABLE_NAME, best }, { LIST_NAME, "" } },
		  { game(1, 10, "a") }, { oracle::TABLE_FREAD }, "[%Replace%B32-]", "[" + readError,
		  { { LIST_NAME, 0 } }, nullptr },
		{ "a list cut inside its position bytes",
		  { { BEST_TABLE_NAME, best }, { TODAY_TABLE_NAME, best }, { LIST_NAME, std::string("\1\0", 2) } },
		  { game(0, 10, "a") }, { oracle::TABLE_FREAD }, "[%Replace%B34-]", "[" + readError,
		  { { LIST_NAME, 2 } }, nullptr },
		{ "a list cut inside the ring of level 2",
		  { { BEST_TABLE_NAME, best }, { TODAY_TABLE_NAME, best },
		    { LIST_NAME, std::string("\0\0\x3c\0", 4) + slots(250) + empty.substr(0, 7) } },
		  { game(2, 10, "a") }, { "" }, "[%Replace%B31-][%Replace%B33-]", "[No games yet.\n][" + readError,
		  { { LIST_NAME, 4 + 262 * FORM_SIZE } }, nullptr },
		{ "position bytes 100, 199, 255 and 99",
		  { { BEST_TABLE_NAME, best }, { TODAY_TABLE_NAME, best }, { LIST_NAME, positions } },
		  { game(0, 10, "a"), game(1, 10, "b"), game(2, 10, "c"), game(3, 10, "d") }, { "", "", "", "" },
		  "[%Replace%B34-][%Replace%B33-]", "[No games yet.\n][" + oracle::htmlError(oracle::POSITION_CORRUPT),
		  { { LIST_NAME, LIST_SIZE } },
		  // Each comes back into range at the next registration of its
		  // level, which writes its slot there.
		  [](const std::string &list) {
			  // The new position is the old one plus 1, modulo 100: 100 gives 1, 199 gives 0, 255
			  // gives 56 and 99 gives 0. Adding 100 for each level gives the slots 1, 100, 256 and
			  // 300.
			  EXPECT_EQ(list.substr(0, 4), std::string("\x01\x00\x38\x00", 4));
			  const int written[4] = { 1, 100, 256, 300 };
			  for (int level = 0; level < 4; level++)
				  EXPECT_EQ(slot(list, 4, written[level]).name.c_str(), std::string(1, (char)('a' + level)));
		  } },
	};
	for (const TableDamage &c : cases) {
		SCOPED_TRACE(c.label);
		Site site;
		for (const auto &f : c.files)
			site.write("data/" + f.first, f.second);
		EXPECT_EQ(page(site, c.pageTemplate), htmlHeader() + nl(c.pageBody));
		// Reading must not repair anything, and the registrations below have to meet the same
		// damage as the page did.
		for (const auto &f : c.files)
			EXPECT_EQ(site.read("data/" + f.first), f.second) << "a page changed " << f.first;
		// The order matters: a registration accepted after a refused one shows that the refusal
		// did not block the directory.
		for (size_t i = 0; i < c.games.size(); i++) {
			Result result = site.run(REGISTER, body(c.games[i]));
			EXPECT_EQ(result.out, c.answers[i].empty() ? textHeader() + nl("ok\n") : textError(c.answers[i]))
				<< c.games[i].name;
		}
		for (const auto &s : c.sizes)
			EXPECT_EQ(site.read("data/" + s.first).size(), s.second) << s.first << " was repaired or cut";
		if (c.after)
			c.after(site.read("data/lastWinner.ini"));
		// Only the case with the position bytes gets here. Its registrations have brought all four
		// back into range, so the tool must have no findings.
		if (haveTool() && c.after) {
			EXPECT_EQ(toolCheck(site), "ok\n");
		}
	}

}

} // namespace
