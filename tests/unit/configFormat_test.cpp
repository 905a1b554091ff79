// The rules of the site configuration, read as the program reads it: the
// parts of its lines in order, and whole files with their verdict, the line
// it is about and the template names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configFormat.h"
#include "textLine.h"

namespace {

// A configuration of count templates named t0.html..., its level line
// replaced by level when given.
std::string configuration(const std::string &count, int names, const std::string &level = "Easy")
{
	std::string text = "/cgi-bin/fennor?data/\n" + level + "\nMedium\nHard\nExpert\nStandard\nStarred\n/i/t0.svg\n/i/t1.svg\n"
			   "Sun\nMon\nTue\nWed\nThu\nFri\nSat\n" + count + "\n";
	for (int i = 0; i < names; i++)
		text += "t" + std::to_string(i) + ".html\n";
	return text + "<p>No games yet.</p>\n";
}

TEST(ConfigFormat, NamesEachLineInOrder)
{
	ConfigReading reading = {};
	std::vector<std::pair<ConfigPartKind, int>> parts;
	const char *const texts[] = { "l", "a", "b", "c", "d", "n0", "n1", "i0", "i1", "s", "m", "t", "w", "t", "f", "s", " +2x",
				      "t0", "t1", "empty", "never" };
	for (const char *text : texts) {
		ConfigPart part = nextConfigPart(&reading);
		parts.push_back({ part.kind, part.index });
		if (part.kind == CONFIG_END)
			break;
		EXPECT_EQ(takeConfigLine(&reading, text), CONFIG_VALID) << text;
	}
	const std::vector<std::pair<ConfigPartKind, int>> expected = {
		{ CONFIG_LOCATION, 0 }, { CONFIG_LEVEL, 0 },	  { CONFIG_LEVEL, 1 },	  { CONFIG_LEVEL, 2 },
		{ CONFIG_LEVEL, 3 },	{ CONFIG_TAG_NAME, 0 },	  { CONFIG_TAG_NAME, 1 }, { CONFIG_TAG_IMAGE, 0 },
		{ CONFIG_TAG_IMAGE, 1 }, { CONFIG_WEEKDAY, 0 },	  { CONFIG_WEEKDAY, 1 },  { CONFIG_WEEKDAY, 2 },
		{ CONFIG_WEEKDAY, 3 },	{ CONFIG_WEEKDAY, 4 },	  { CONFIG_WEEKDAY, 5 },  { CONFIG_WEEKDAY, 6 },
		{ CONFIG_COUNT, 0 },	{ CONFIG_TEMPLATE, 0 },	  { CONFIG_TEMPLATE, 1 }, { CONFIG_EMPTY_TEXT, 0 },
		{ CONFIG_END, 0 },
	};
	EXPECT_EQ(parts, expected);
	EXPECT_EQ(reading.count, 2);
}

// The first lines of text, each with its line feed.
std::string firstLines(const std::string &text, int lines)
{
	size_t at = 0;
	for (int i = 0; i < lines; i++)
		at = text.find('\n', at) + 1;
	return text.substr(0, at);
}

struct FileCase {
	const char *label;
	std::string text;
	ConfigVerdict verdict;
	int line, longLine;
	std::vector<std::string> names;
};

TEST(ConfigFormat, AFileHasTheVerdictOfTheProgramsReading)
{
	std::string most = configuration(std::to_string(MAX_TEMPLATES), MAX_TEMPLATES);
	std::vector<std::string> mostNames;
	for (int i = 0; i < MAX_TEMPLATES; i++)
		mostNames.push_back("t" + std::to_string(i) + ".html");
	std::string level4094(LINE_PIECE_SIZE - 1, 'L'), level4095(LINE_PIECE_SIZE, 'L');
	const FileCase cases[] = {
		{ "two templates", configuration("2", 2), CONFIG_VALID, 0, 0, { "t0.html", "t1.html" } },
		{ "none", configuration("0", 0), CONFIG_VALID, 0, 0, {} },
		{ "the most", most, CONFIG_VALID, 0, 0, mostNames },
		{ "lines after the empty text", configuration("1", 1) + "more\n", CONFIG_VALID, 0, 0, { "t0.html" } },
		{ "no last line feed", configuration("1", 1).substr(0, configuration("1", 1).size() - 1), CONFIG_VALID, 0, 0,
		  { "t0.html" } },
		{ "one more than the most", configuration("101", 101), CONFIG_BAD_COUNT, 17, 0, {} },
		{ "a negative count", configuration("-1", 0), CONFIG_BAD_COUNT, 17, 0, {} },
		{ "empty", "", CONFIG_CUT_SHORT, 1, 0, {} },
		{ "ten lines", firstLines(configuration("2", 2), 10), CONFIG_CUT_SHORT, 11, 0, {} },
		{ "more counted than named", configuration("5", 2), CONFIG_CUT_SHORT, 21, 0, { "t0.html", "t1.html",
											       "<p>No games yet.</p>" } },
		{ "a level of 4094 bytes", configuration("2", 2, level4094), CONFIG_VALID, 0, 0, { "t0.html", "t1.html" } },
		// 4095 bytes and the line feed are read as the name and an empty
		// line: "Sat" is the count (0), "2" the empty text.
		{ "a level of 4095 bytes", configuration("2", 2, level4095), CONFIG_LONG_LINE, 2, 2, {} },
		// Read as two lines, with the same outcome.
		{ "a level of 5000 bytes", configuration("2", 2, std::string(5000, 'L')), CONFIG_LONG_LINE, 2, 2, {} },
	};
	for (const FileCase &c : cases) {
		ConfigText config = readConfigText(c.text.data(), c.text.size());
		EXPECT_EQ(config.verdict, c.verdict) << c.label;
		EXPECT_EQ(config.verdictLine, c.line) << c.label;
		EXPECT_EQ(config.longLine, c.longLine) << c.label;
		EXPECT_EQ(configTemplateNames(config), c.names) << c.label;
	}
	ConfigText longLevel = readConfigText(configuration("2", 2, std::string(5000, 'L')).c_str(),
					      configuration("2", 2, std::string(5000, 'L')).size());
	EXPECT_EQ(longLevel.longLineLength, 5000u);
	EXPECT_EQ(longLevel.reading.count, 0);
	EXPECT_EQ(longLevel.lines.back().text, "2");
}

} // namespace
