// Pages from outside: the site configuration, template expansion, record
// blocks of the edition under test, and a page that nobody reads.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <filesystem>
#include <thread>

#include "dataDirectory.h"
#include "pages.h"
#include "requests.h"

namespace {

std::string shown(const std::string &body)
{
	return htmlHeader() + nl(body);
}

// A game of Saturday, 17 May 2003, at 09:05.
Form dated(int levelTag, int score, const std::string &name, const std::string &message)
{
	return ::dated(game(levelTag, score, name, message), { 103, 4, 17, 6, 9, 5 });
}

// A list file with these positions and records at the given slots, the
// other slots empty and undated.
std::string listFile(const std::string &positions, const std::map<int, Form> &records)
{
	Form empty;
	empty.levelTag = oracle::EMPTY_TAG;
	return ::listFile(positions, records, empty);
}

std::string bestFile(const std::vector<std::pair<int, Form>> &records)
{
	Form empty;
	empty.levelTag = 255;
	Clock now = localNow();
	empty.year = now.year;
	empty.month = now.month;
	empty.day = now.day;
	std::string table;
	for (int k = 0; k < 8; k++)
		table += encode(empty);
	for (const auto &r : records)
		table.replace(r.first * FORM_SIZE, FORM_SIZE, encode(r.second));
	return table;
}

TEST(Config, TemplateCountIsCheckedAndLinesAreTakenAsTheyStand)
{
	const std::string fileIndex = oracle::errorPage(oracle::FILE_INDEX_RANGE);
	std::vector<std::string> hundred(100, "t0.html");
	const struct {
		const char *label;
		std::string text;
		std::string body;
	} cases[] = {
		{ "N = 0", config({}), fileIndex },
		{ "N = 100", config(hundred), "page\n" },
		{ "N = 101", config(std::vector<std::string>(101, "t0.html")), oracle::htmlError(oracle::WRONG_CONFIG) },
		{ "N = -1", config({}).replace(config({}).find("\n0\n"), 3, "\n-1\n"), oracle::htmlError(oracle::WRONG_CONFIG) },
		{ "N without digits", config({}).replace(config({}).find("\n0\n"), 3, "\nnone\n"), fileIndex },
		{ "N followed by text", config({ "t0.html" }).replace(config({ "t0.html" }).find("\n1\n"), 3, "\n1 template\n"), "page\n" },
		{ "lines after the last are ignored", config({ "t0.html" }) + "more\nlines\n", "page\n" },
		{ "ends after the last template", config({ "t0.html" }, "x").substr(0, config({ "t0.html" }, "x").size() - 2),
		  oracle::htmlError(oracle::CANNOT_READ) },
		{ "ends early", "/cgi\nEasy\n", oracle::htmlError(oracle::CANNOT_READ) },
	};
	for (const auto &c : cases) {
		Site site;
		site.write("data/" + configName(), c.text);
		site.write("data/t0.html", "page\n");
		EXPECT_EQ(site.run({ "data/" }).out, shown(c.body)) << c.label;
	}
	Site site;
	EXPECT_EQ(site.run({ "data/" }).out, shown(oracle::htmlError(oracle::CANNOT_OPEN_FOR_READ)));
}

TEST(Config, LastLineWithoutLineFeedIsTakenWhole)
{
	Site site;
	std::string text = config({ "t0.html" }, "Nobody yet");
	site.write("data/" + configName(), text.substr(0, text.size() - 1));
	site.write("data/t0.html", "[%Replace%B31-]");
	EXPECT_EQ(site.run({ "data/" }).out, shown("[Nobody yet\n]"));
}

TEST(Config, CarriageReturnsStayInThePosixBuild)
{
	Site site;
	std::string text;
	for (char c : config({ "t0.html" }, "empty")) {
		if (c == '\n')
			text += '\r';
		text += c;
	}
	site.write("data/" + configName(), text);
	site.write("data/t0.html", "[%Replace%A]");
	// Windows reads the file in text mode; POSIX keeps each CR, so the
	// template name names no file, while N still reads as 1.
	if (isWindows())
		EXPECT_EQ(site.run({ "data/" }).out, shown("[/cgi-bin/fennor?data/]"));
	else
		EXPECT_EQ(site.run({ "data/" }).out,
			  shown(oracle::errorPage(oracle::CANNOT_OPEN_INDEX)));
}

TEST(Config, TemplateIndexIsConvertedAsAtoiDoes)
{
	Site site;
	site.write("data/" + configName(), config({ "t0.html", "t1.html", "t2.html" }));
	for (int i = 0; i < 3; i++)
		site.write("data/t" + std::to_string(i) + ".html", "template " + std::to_string(i) + "\n");
	const std::string outOfRange = oracle::errorPage(oracle::FILE_INDEX_RANGE);
	const struct {
		std::vector<std::string> args;
		std::string body;
	} cases[] = {
		{ { "data/" }, "template 0\n" },
		{ { "data/", "2x" }, "template 2\n" },
		{ { "data/", "abc" }, "template 0\n" },
		{ { "data/", " +1" }, "template 1\n" },
		{ { "data/", "functionXisbest" }, "template 0\n" },
		{ { "data/", "3" }, outOfRange },
		{ { "data/", "-1" }, outOfRange },
		{ { "data/", "99999999999" }, outOfRange },
	};
	for (const auto &c : cases)
		EXPECT_EQ(site.run(c.args).out, shown(c.body)) << c.args.back();

	site.remove("data/t1.html");
	EXPECT_EQ(site.run({ "data/", "1" }).out,
		  shown(oracle::errorPage(oracle::CANNOT_OPEN_INDEX)));
}

TEST(Template, PlainTextIsCopiedAndLoadsNothing)
{
	Site site;
	std::string text = std::string("<p>a\r\nb</p>\n\0\x1a\xff%Replace %replace%A%Replace", 38) + "\n" + std::string(9000, 'z');
	EXPECT_EQ(page(site, text), htmlHeader() + nl(text));
	std::vector<std::string> sorted = { configName(), LOCK_NAME, "t0.html" };
	if (!isWindows())
		sorted.push_back(TURNSTILE_NAME);
	std::sort(sorted.begin(), sorted.end());
	EXPECT_EQ(site.list("data"), sorted);
}

TEST(Template, AliasesAndTheirErrors)
{
	const struct {
		std::string text;
		std::string body;
	} cases[] = {
		{ "x%Replace%Ay", "x/cgi-bin/fennor?data/y" },
		{ "%Replace%A%Replace%A", "/cgi-bin/fennor?data//cgi-bin/fennor?data/" },
		{ "a%Replace%Db", "a" + oracle::htmlError(oracle::PARSE_ERROR) },
		{ "a%Replace%aX", "a" + oracle::htmlError(oracle::PARSE_ERROR) },
		{ "line\nab%Replace%\nnext", "line\nab" + oracle::htmlError(oracle::PARSE_ERROR) },
		{ "ab%Replace%", "ab" + oracle::htmlError(oracle::PARSE_ERROR) },
		{ "[%Replace%B0xy][%Replace%B4xy]", "[][]" },
		{ "[%Replace%B", "[" },
		// Code characters missing at the template's end count as zero bytes.
		{ "[%Replace%B1", "[" + oracle::htmlError(oracle::PARSE_ERROR) },
		{ "[%Replace%B3", "[" + oracle::htmlError(oracle::PARSE_ERROR) },
		{ "[%Replace%B11", "[/" },
		{ "[%Replace%B11z]", "[/]" },
		{ "[%Replace%B19z]", "[" + oracle::htmlError(oracle::PARSE_ERROR) },
		{ "[%Replace%B35z]", "[" + oracle::htmlError(oracle::PARSE_ERROR) },
		{ "[%Replace%B31\n]", "[No games yet.\n]" },
		{ "[%Replace%B31", "[No games yet.\n" },
		{ "[%Replace%B31%Replace%C1]", "[No games yet.\nReplace%C1]" },
		{ "[%Replace%C9]", "[" + oracle::htmlError(oracle::PARSE_ERROR) },
	};
	for (const auto &c : cases) {
		Site site;
		EXPECT_EQ(page(site, c.text), shown(c.body)) << c.text;
		// The tables are checked at the first best alias, whatever its kind.
		bool best = c.text.find("%Replace%B") != std::string::npos;
		EXPECT_EQ(site.exists("data/theBest.ini"), best) << c.text;
		EXPECT_EQ(site.exists("data/counter.ini"), c.text.find("%Replace%C9") != std::string::npos) << c.text;
	}
}

TEST(Template, PiecesEndAtLineFeedsOrAfter4095Bytes)
{
	Site site;
	// An alias that spans the end of a piece is plain text.
	std::string spanning = std::string(4090, 'x') + "%Replace%A tail\n";
	EXPECT_EQ(page(site, spanning), htmlHeader() + nl(spanning));
	// A marker complete at the end of a piece has no letter there.
	std::string atEnd = std::string(4086, 'x') + "%Replace%A tail\n";
	EXPECT_EQ(page(site, atEnd), htmlHeader() + std::string(4086, 'x') + htmlError(oracle::PARSE_ERROR));
	// Code characters that the end of a piece cuts off count as zero
	// bytes: the counter alias there has no code, whatever follows.
	std::string codeCut = std::string(4085, 'x') + "%Replace%C1 tail\n";
	EXPECT_EQ(page(site, codeCut), htmlHeader() + std::string(4085, 'x') + htmlError(oracle::PARSE_ERROR));
	// The second piece of a long line is scanned by itself.
	std::string second = std::string(4095, 'x') + "%Replace%A\n";
	EXPECT_EQ(page(site, second), htmlHeader() + std::string(4095, 'x') + nl("/cgi-bin/fennor?data/\n"));
	// An alias right behind a line feed starts a new piece.
	EXPECT_EQ(page(site, "a\n%Replace%A"), shown("a\n/cgi-bin/fennor?data/"));
}

TEST(Template, CounterValues)
{
	Site site;
	EXPECT_EQ(page(site, "%Replace%C1 %Replace%C2 %Replace%C3-%Replace%C4-%Replace%C5 %Replace%C6:%Replace%C7 %Replace%C8"),
		  shown("0 0 1900-1-0 0:00 Sun"));
	EXPECT_EQ(site.read("data/counter.ini"), "0\n0\n0\n0\n0\n0\n0\n0\n");

	Clock now = localNow();
	site.write("data/counter.ini", "1234\n56\n" + std::to_string(now.year) + "\n" + std::to_string(now.month) + "\n" +
					      std::to_string(now.day) + "\n7\n5\n3\n");
	std::string file = site.read("data/counter.ini");
	EXPECT_EQ(page(site, "%Replace%C1/%Replace%C2 %Replace%C6:%Replace%C7 %Replace%C8"), shown("1234/56 7:05 Wed"));
	EXPECT_EQ(site.read("data/counter.ini"), file);

	// On another day the day's count reads 0; the date is the last play's.
	site.write("data/counter.ini", "1234\n56\n103\n4\n17\n23\n59\n6\n");
	EXPECT_EQ(page(site, "%Replace%C2 %Replace%C3-%Replace%C4-%Replace%C5 %Replace%C8"), shown("0 2003-5-17 Sat"));
	site.write("data/counter.ini", "1\n1\n103\n4\n17\n23\n59\n7\n");
	EXPECT_EQ(page(site, "[%Replace%C1][%Replace%C8]"), shown("[1][" + oracle::htmlError(oracle::NOT_A_WEEK_DAY)));
	site.write("data/counter.ini", "1\n1\n103\n");
	EXPECT_EQ(page(site, "[%Replace%C1]"), shown("[" + oracle::htmlError(oracle::CANNOT_READ)));
	// Values are shown as they are, however large.
	site.write("data/counter.ini", "1\n1\n2147483647\n2147483647\n-5\n1\n1\n1\n");
	EXPECT_EQ(page(site, "%Replace%C3 %Replace%C4 %Replace%C5"), shown("2147485547 2147483648 -5"));
}

TEST(Template, UnusableDataFilesEndThePage)
{
	Site site;
	std::filesystem::create_directory(site.path("data/counter.ini"));
	EXPECT_EQ(page(site, "[%Replace%C1]"), shown("[" + oracle::htmlError(oracle::COUNTER_OPEN)));
	EXPECT_EQ(site.run({ "data/", "function_count", "x" }).out, textError(oracle::COUNTER_OPEN));

	std::filesystem::create_directory(site.path("data/bestToday.ini"));
	EXPECT_EQ(page(site, "[%Replace%B111]"), shown("[" + oracle::htmlError(oracle::TABLE_CREATE)));
	// The table before it was created; none was made in place of the other.
	EXPECT_EQ(site.read("data/theBest.ini").size(), (size_t)TABLE_SIZE);
	EXPECT_TRUE(std::filesystem::is_directory(site.path("data/bestToday.ini")));
	EXPECT_FALSE(site.exists("data/bestToday.ini.new"));

	// A counter that may be read but not written ends the page as it ends a
	// count, although a page only reads it (root may write it anyway).
	if (!isWindows() && geteuid() != 0) {
		std::filesystem::remove(site.path("data/counter.ini"));
		site.write("data/counter.ini", "1\n1\n2\n3\n4\n5\n6\n0\n");
		chmod(site.path("data/counter.ini").c_str(), 0444);
		EXPECT_EQ(page(site, "[%Replace%C1]"), shown("[" + oracle::htmlError(oracle::COUNTER_OPEN)));
	}

	// A template that cannot be read ends the page with an error, not as if
	// it were empty (the Windows runtime cannot open a directory at all).
	std::filesystem::create_directory(site.path("data/sub"));
	site.write("data/" + configName(), config({ "sub" }));
	EXPECT_EQ(site.run({ "data/" }).out,
		  isWindows() ? shown(oracle::errorPage(oracle::CANNOT_OPEN_INDEX))
			      : shown(oracle::htmlError(oracle::READ_ERROR)));
}

TEST(Template, BestFields)
{
	Site site;
	Form f = dated(6, 300, "<b>Ann</b> %Replace%A", "well\ndone & \"so\"");
	site.write("data/theBest.ini", bestFile({ { 6, f } }));
	Form todays = f;
	Clock now = localNow();
	todays.year = now.year;
	todays.month = now.month;
	todays.day = now.day;
	site.write("data/bestToday.ini", bestFile({ { 0, todays }, { 1, f } }));
	std::string fields;
	for (char field : std::string("0123456789a"))
		fields += std::string("[%Replace%B17") + field + "]";
	EXPECT_EQ(page(site, fields),
		  shown("[well<br>done &amp; &quot;so&quot;][Hard][<img src=\"star.png\" alt=\"Star\">][300][2003][5][17][9][05]"
			"[&lt;b&gt;Ann&lt;/b&gt; %Replace%A][Sat]"));
	// Slot 1 of the today table is from another day: the page's table check
	// clears it.
	EXPECT_EQ(page(site, "%Replace%B219 %Replace%B229 %Replace%B111"), shown("&lt;b&gt;Ann&lt;/b&gt; %Replace%A / /"));
	EXPECT_EQ(slot(site.read("data/bestToday.ini"), 0, 1).levelTag, 255);
	EXPECT_EQ(page(site, "%Replace%B17A"), shown(oracle::htmlError(oracle::PARSE_ERROR)));

	// A 200-byte name without a zero byte ends at its field.
	Form full = dated(1, 5, std::string(200, 'n'), std::string(500, 'm'));
	site.write("data/theBest.ini", bestFile({ { 1, full } }));
	EXPECT_EQ(page(site, "[%Replace%B129][%Replace%B120]"), shown("[" + std::string(200, 'n') + "][" + std::string(500, 'm') + "]"));

	Form badDay = f;
	badDay.weekDay = 7;
	site.write("data/theBest.ini", bestFile({ { 6, badDay } }));
	EXPECT_EQ(page(site, "[%Replace%B173][%Replace%B17a]"), shown("[300][" + oracle::htmlError(oracle::NOT_A_WEEK_DAY)));

	// A short table is not repaired: its missing slots cannot be read.
	site.write("data/theBest.ini", bestFile({}).substr(0, 5 * FORM_SIZE));
	EXPECT_EQ(page(site, "[%Replace%B153][%Replace%B163]"), shown("[/][" + oracle::htmlError(oracle::READ_ERROR)));
}

TEST(RecordBlock, ShowsTheRecordInTheEditionsBlock)
{
	Site site;
	Form f = dated(5, 1, "<b>x</b>", "line one\nline two");
	Form midnight = dated(2, 7, "Bo", "");
	midnight.hour = 0;
	midnight.minute = 0;
	Form tagged = dated(62 * 4 + 3, 65535, "Cy", "hi"); // levelTag 251, tag 62
	site.write("data/lastWinner.ini", listFile(std::string("\0\2\0\1", 4), { { 100 + 2, f }, { 101, midnight }, { 301, tagged } }));
	EXPECT_EQ(page(site, "%Replace%B32\n%Replace%B34\n%Replace%B33\n"),
		  shown(recordBlock(f) + "<br>\n" + recordBlock(midnight) + "<br>\n" + recordBlock(tagged) + "<br>\nNo games yet.\n"));
}

TEST(RecordBlock, TabsAndRunsOfSpacesKeepTheirWidth)
{
	Site site;
	Form spaced = dated(1, 20, "a  b\t c\t\t", "   x \t y\n\"<&>\"  ");
	Form tabs = dated(3, 21, std::string(200, '\t'), std::string(250, ' ') + std::string(250, '\t'));
	site.write("data/lastWinner.ini", listFile(std::string("\0\2\0\0", 4), { { 101, tabs }, { 102, spaced } }));
	EXPECT_EQ(page(site, "%Replace%B32-"), shown(recordBlock(spaced) + "<br>\n" + recordBlock(tabs) + "<br>\n"));
	// The oracle's escaping, by hand: a space after a space is "&nbsp;", a
	// tab a space and seven of them.
	const std::string tab = " &nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
	EXPECT_NE(recordBlock(spaced).find("a &nbsp;b" + tab + " c" + tab + tab + "</td>"), std::string::npos);
	EXPECT_NE(recordBlock(spaced).find(">" + std::string(" &nbsp;&nbsp;x ") + tab + " y<br>&quot;&lt;&amp;&gt;&quot; &nbsp;</td>"),
		  std::string::npos);
}

TEST(RecordBlock, EditionTextsByteForByte)
{
	// One literal block per edition, against a hand-written expectation.
	Site site;
	Form f = dated(0, 1, "Ann", "");
	site.write("data/lastWinner.ini", listFile(std::string("\1\0\0\0", 4), { { 1, f } }));
	std::string expected = isWindows()
		? "<table width=\"75%\" border=\"0\" cellspacing=\"0\" align=\"center\">\n<tr>\n"
		  "<td width=\"10%\" bgcolor=\"#FFFFEE\">\xbc\xb6\xb1\xf0\xa3\xba" "Easy</td>\n"
		  "<td width=\"90%\" bgcolor=\"#DDEEFF\">\xb1\xea\xbc\xc7\xa3\xba<img src=\"plain.png\" alt=\"Plain\"></td>\n"
		  "</tr>\n<tr>\n"
		  "<td width=\"10%\" bgcolor=\"#EEEEFF\">\xb3\xc9\xbc\xa8\xa3\xba" "1\xc3\xeb</td>\n"
		  "<td width=\"90%\" bgcolor=\"#EEFFEE\">\xd0\xd5\xc3\xfb\xa3\xba" "Ann</td>\n"
		  "</tr>\n<tr bgcolor=\"#FFEEEE\">\n"
		  "<td colspan=\"2\">\xca\xb1\xbc\xe4\xa3\xba" "2003\xc4\xea" "5\xd4\xc2" "17\xc8\xd5\xa3\xacSat\xa3\xac" "9:05</td>\n"
		  "</tr>\n<tr bgcolor=\"#EEEEEE\">\n"
		  "<td width=\"10%\">\xc1\xf4\xd1\xd4\xa3\xba</td>\n"
		  "<td width=\"90%\"></td></tr>\n</table>\n"
		: "<p align=\"center\"><table width=\"75%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" bgcolor=\"#000000\" align=\"center\"><tr><td>\n"
		  "<table width=\"100%\" border=\"0\" cellspacing=\"1\">\n<tr>\n"
		  "<td width=\"10%\" bgcolor=\"#FFFFEE\">Level: Easy</td>\n"
		  "<td width=\"90%\" bgcolor=\"#DDEEFF\">Tag: <img src=\"plain.png\" alt=\"Plain\"></td>\n"
		  "</tr>\n<tr>\n"
		  "<td width=\"10%\" bgcolor=\"#EEEEFF\">Score: 1 seconds</td>\n"
		  "<td width=\"90%\" bgcolor=\"#EEFFEE\">Name: Ann</td>\n"
		  "</tr>\n<tr bgcolor=\"#FFEEEE\">\n"
		  "<td colspan=\"2\">Time: 2003/5/17, Sat, 9:05</td>\n"
		  "</tr>\n<tr bgcolor=\"#EEEEEE\">\n"
		  "<td width=\"10%\">Message: </td>\n"
		  "<td width=\"90%\"></td></tr>\n</table>\n"
		  "</td></tr></table></p>\n";
	EXPECT_EQ(expected, recordBlock(f));
	EXPECT_EQ(page(site, "%Replace%B31-"), shown(expected + "<br>\n"));
}

TEST(RecordBlock, FullRingIsWalkedNewestFirst)
{
	Site site;
	std::vector<std::pair<int, Form>> records;
	for (int p = 0; p < 100; p++)
		records.push_back({ 200 + p, dated(2, p, "n" + std::to_string(p), "") });
	site.write("data/lastWinner.ini", listFile(std::string("\0\0\3\0", 4), { records.begin(), records.end() }));
	std::string expected;
	for (int i = 0; i < 100; i++)
		expected += recordBlock(records[(3 - i + 100) % 100].second) + "<br>\n";
	EXPECT_EQ(page(site, "%Replace%B33-"), shown(expected));

	// The walk stops at the first empty slot.
	records.erase(records.begin() + 1);
	site.write("data/lastWinner.ini", listFile(std::string("\0\0\3\0", 4), { records.begin(), records.end() }));
	EXPECT_EQ(page(site, "%Replace%B33-"),
		  shown(recordBlock(records[2].second) + "<br>\n" + recordBlock(records[1].second) + "<br>\n"));
}

// Four full rings of records whose texts fill their fields (and one name
// with bytes behind its zero byte), a ring shown twice, a best slot among
// them; then other records in the same files, which the next page shows.
TEST(RecordBlock, FullRingsOfLongTextsAndThenOthers)
{
	Site site;
	const std::string positions("\5\143\0\61", 4); // 5, 99, 0, 49
	const std::string tmpl = "%Replace%B31-%Replace%B32-%Replace%B33-%Replace%B34-[%Replace%B129]%Replace%B31-";
	for (int round = 0; round < 2; round++) {
		std::map<int, Form> records;
		for (int slot = 0; slot < 400; slot++) {
			int length = round == 0 ? slot : 399 - slot;
			std::string name(length % 3 == 0 ? 200 : 1 + length % 190, (char)('a' + (slot + round) % 26));
			std::string message(length % 2 == 0 ? 500 : length, (char)('A' + (slot + round) % 26));
			if (slot == 7)
				name = std::string("Seven\0behind its zero", 22);
			records[slot] = dated(slot / 100, slot + round, name, message);
		}
		site.write("data/lastWinner.ini", listFile(positions, records));
		Form best = dated(1, 40 + round, round == 0 ? "First" : "Second", "");
		site.write("data/theBest.ini", bestFile({ { 1, best } }));
		std::string expected;
		for (int level : { 0, 1, 2, 3, -1, 0 }) {
			if (level < 0) {
				expected += "[" + best.name + "]";
				continue;
			}
			for (int back = 0; back < 100; back++)
				expected += recordBlock(records[level * 100 + (positions[level] - back + 100) % 100]) + "<br>\n";
		}
		EXPECT_EQ(page(site, tmpl), shown(expected)) << "round " << round;
	}
}

TEST(RecordBlock, CorruptListsEndThePage)
{
	Site site;
	for (const char *positions : { "\0\0\0\x64", "\0\0\0\xc8" }) {
		site.write("data/lastWinner.ini", listFile(std::string(positions, 4), {}));
		EXPECT_EQ(page(site, "[%Replace%B33-][%Replace%B34-]"),
			  shown("[No games yet.\n][" + oracle::htmlError(oracle::POSITION_CORRUPT)));
	}

	// A bad weekday stops the block where the time row is due.
	Form f = dated(0, 9, "Ann", "hi");
	f.weekDay = 7;
	site.write("data/lastWinner.ini", listFile(std::string("\1\0\0\0", 4), { { 1, f } }));
	std::string block = recordBlock(dated(0, 9, "Ann", "hi"));
	std::string before = block.substr(0, block.find("<td colspan"));
	EXPECT_EQ(page(site, "%Replace%B31-"), shown(before + oracle::htmlError(oracle::NOT_A_WEEK_DAY)));

	// A list cut short fails at its first missing slot.
	site.write("data/lastWinner.ini", listFile(std::string("\2\0\0\0", 4), { { 2, dated(0, 9, "Ann", "") } }).substr(0, 4 + 2 * FORM_SIZE));
	EXPECT_EQ(page(site, "%Replace%B31-"), shown(oracle::htmlError(oracle::READ_ERROR)));
	site.write("data/lastWinner.ini", "");
	EXPECT_EQ(page(site, "%Replace%B31-"), shown(oracle::htmlError(oracle::READ_ERROR)));
}

// A page that nobody reads holds no lock: it is read under the lock, which
// is let go before the first byte leaves, and then waits for its reader.
// Pages larger than a pipe holds, one within the response's memory and one
// larger than it, which streams.
TEST(PageLock, APageThatNobodyReadsHoldsNoLock)
{
	Site site;
	site.write("data/" + configName(), config({ "t0.html" }));
	for (int lines : { 4000, 40000 }) {
		SCOPED_TRACE(std::to_string(lines) + " template lines");
		if (site.exists("data/counter.ini"))
			site.remove("data/counter.ini");
		std::string big, expected;
		for (int i = 0; i < lines; i++) {
			big += "<p>line " + std::to_string(i) + " of the page, with the counter %Replace%C1</p>\n";
			expected += "<p>line " + std::to_string(i) + " of the page, with the counter 0</p>\n";
		}
		site.write("data/t0.html", big);
		Running holder = site.start({ "data/" });
		// Wait until the page has made the counter, a sign that it runs.
		for (int i = 0; i < 2000 && !site.exists("data/counter.ini"); i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));

		// A registration and a count complete while the page waits for its
		// reader. The bound only keeps a failing test from hanging.
		Running registration = site.start(REGISTER, body(game(2, 300, "Ann")));
		Running count = site.start(COUNT);
		EXPECT_TRUE(waitExit(registration, 60000));
		EXPECT_TRUE(waitExit(count, 60000));
		EXPECT_EQ(registration.finish().out, okAnswer());
		EXPECT_EQ(count.finish().out, okAnswer());
		EXPECT_FALSE(holder.exited()) << "the page did not wait for its reader";

		// Then the reader gets the whole page, as it was when assembled.
		Result result = holder.finish();
		EXPECT_EQ(result.status, 0);
		EXPECT_TRUE(result.out == shown(expected)) << "a page of " << result.out.size() << " bytes, "
							  << shown(expected).size() << " expected";
		EXPECT_EQ(site.read("data/counter.ini").substr(0, 4), "1\n1\n");
	}

	// Killed while it waits for its reader, a page leaves nothing locked.
	Running holder = site.start({ "data/" });
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	kill(holder.pid, SIGKILL);
	holder.finish();
	EXPECT_EQ(site.run(COUNT).out, okAnswer());
	EXPECT_EQ(site.read("data/counter.ini").substr(0, 4), "2\n2\n");
}

// A data directory whose page needs no write: every table there and today's,
// the counter from another year (so today's count reads 0). staleToday puts
// a game of last year in today slot 3, which the page's check clears.
void layReadOnlySite(const Site &site, const std::string &templateText, bool staleToday)
{
	Clock now = localNow(), lastYear = now;
	lastYear.year--;
	std::vector<Form> today(8, emptyAt(now));
	if (staleToday)
		today[3] = dated(game(3, 9, "stale"), lastYear);
	site.write("data/" + configName(), config({ "t0.html" }));
	site.write("data/t0.html", templateText);
	site.write("data/counter.ini", "41\n7\n125\n2\n7\n9\n5\n5\n");
	site.write(std::string("data/") + BEST_TABLE_NAME, table(std::vector<Form>(8, emptyAt(now))));
	site.write(std::string("data/") + TODAY_TABLE_NAME, table(today));
	site.write(std::string("data/") + LIST_NAME, listFile(std::string(4, '\0'), {}));
}

// The test holding the data directory's lock shared, as a page of another
// process holds it, until release.
struct SharedHolder {
	int fd;
	explicit SharedHolder(const Site &site)
		: fd(open(site.path(std::string("data/") + LOCK_NAME).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0400))
	{
		if (fd < 0 || flock(fd, LOCK_SH) != 0)
			throw std::runtime_error("cannot hold the lock shared");
	}
	void release()
	{
		if (fd >= 0) {
			flock(fd, LOCK_UN);
			close(fd);
		}
		fd = -1;
	}
	~SharedHolder() { release(); }
};

// Whether a process holds the turnstile alone: a writer waiting for the lock.
bool turnstileHeldAlone(const Site &site)
{
	int fd = open(site.path(std::string("data/") + TURNSTILE_NAME).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0400);
	if (fd < 0)
		return false;
	bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
	close(fd);
	return held;
}

// Long enough for a request that is not held back to have ended; the waits
// after a release are bounds that only keep a failing test from hanging.
const auto NOT_HELD_BACK = std::chrono::milliseconds(300);
const int BOUND_MS = 30000;

TEST(SharedLock, PagesShareTheLockAndACountWaitsForIt)
{
	if (isWindows())
		GTEST_SKIP() << "the lock of the Windows build is held alone, by Windows processes only";
	Site site;
	layReadOnlySite(site, "%Replace%C1 %Replace%B233\n", false);
	SharedHolder holder(site);
	Running page = site.start({ "data/" });
	ASSERT_TRUE(waitExit(page, BOUND_MS)) << "the page waited while the lock was held shared";
	EXPECT_EQ(page.finish().out, htmlHeader() + nl("41 /\n"));

	Running count = site.start(COUNT);
	std::this_thread::sleep_for(NOT_HELD_BACK);
	EXPECT_FALSE(count.exited()) << "the count did not wait for the shared lock";
	EXPECT_EQ(site.read("data/counter.ini").substr(0, 5), "41\n7\n");
	holder.release();
	ASSERT_TRUE(waitExit(count, BOUND_MS));
	EXPECT_EQ(count.finish().out, okAnswer());
	EXPECT_EQ(site.read("data/counter.ini").substr(0, 5), "42\n1\n");
}

// A page that must write (a file to create, a stale slot to clear) does it
// only alone: it waits while the lock is held shared, then answers as a
// page that took the lock alone from the start, and leaves the same files.
TEST(SharedLock, APageThatMustWriteWaitsForTheLockAlone)
{
	if (isWindows())
		GTEST_SKIP() << "the lock of the Windows build is held alone, by Windows processes only";
	struct Case {
		const char *label;
		bool staleToday;
		bool counterMissing;
		std::string shown;
	};
	const Case cases[] = {
		{ "a missing counter file", false, true, "0 /\n" },
		{ "a stale today slot", true, false, "41 /\n" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.label);
		Site site;
		layReadOnlySite(site, "%Replace%C1 %Replace%B233\n", c.staleToday);
		if (c.counterMissing)
			site.remove("data/counter.ini");
		const std::string todayBefore = site.read(std::string("data/") + TODAY_TABLE_NAME);
		SharedHolder holder(site);
		Running page = site.start({ "data/" });
		std::this_thread::sleep_for(NOT_HELD_BACK);
		EXPECT_FALSE(page.exited()) << "the page wrote under a shared lock";
		EXPECT_EQ(site.exists("data/counter.ini"), !c.counterMissing);
		EXPECT_EQ(site.read(std::string("data/") + TODAY_TABLE_NAME), todayBefore);
		holder.release();
		ASSERT_TRUE(waitExit(page, BOUND_MS));
		EXPECT_EQ(page.finish().out, htmlHeader() + nl(c.shown));
		if (c.counterMissing) {
			EXPECT_EQ(site.read("data/counter.ini"), "0\n0\n0\n0\n0\n0\n0\n0\n");
		}
		Form cleared = slot(site.read(std::string("data/") + TODAY_TABLE_NAME), 0, 3);
		EXPECT_EQ(cleared.levelTag, oracle::EMPTY_TAG);
		EXPECT_EQ(site.list("data").size(), 8u) << "the data files, the lock file and the turnstile, nothing more";
	}
}

// A writer that waits for the lock holds back the pages that come after it:
// once the lock is let go, the count is written before the page reads it.
TEST(SharedLock, AWaitingCountHoldsBackALaterPage)
{
	if (isWindows())
		GTEST_SKIP() << "the lock of the Windows build is held alone, by Windows processes only";
	Site site;
	layReadOnlySite(site, "%Replace%C1\n", false);
	SharedHolder holder(site);
	Running count = site.start(COUNT);
	bool waiting = false;
	for (int i = 0; i < BOUND_MS / 5 && !(waiting = turnstileHeldAlone(site)); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	ASSERT_TRUE(waiting) << "the count did not hold the turnstile while it waited";
	Running page = site.start({ "data/" });
	std::this_thread::sleep_for(NOT_HELD_BACK);
	EXPECT_FALSE(page.exited()) << "the page passed the waiting count";
	EXPECT_FALSE(count.exited());
	holder.release();
	ASSERT_TRUE(waitExit(count, BOUND_MS));
	ASSERT_TRUE(waitExit(page, BOUND_MS));
	EXPECT_EQ(count.finish().out, okAnswer());
	EXPECT_EQ(page.finish().out, htmlHeader() + nl("42\n"));
}

} // namespace
