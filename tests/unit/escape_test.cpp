// The HTML escaping of a player's text into the working buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "escape.h"
#include "buffer.h"

namespace {

// The escaped text; the length convertString returns is the text's.
std::string escape(const std::string &text)
{
	size_t length = convertString(text.c_str());
	EXPECT_EQ(length, strlen(buffer)) << text;
	return buffer;
}

TEST(ConvertString, EscapesPlayerTexts)
{
	const std::string nbsp7 = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
	const struct {
		std::string in, out;
	} cases[] = {
		{ "", "" },
		{ "a  b", "a &nbsp;b" },
		{ "   ", " &nbsp;&nbsp;" },
		{ " x ", " x " },
		{ "\t ", " " + nbsp7 + " " },
		{ " \t", " " + std::string(" ") + nbsp7 },
		{ "x\r\ny", "x\r<br>y" },
		{ "<b>&\"'", "&lt;b&gt;&amp;&quot;'" },
		{ "\xbc\xb6\xb1\xf0 \xff\x80", "\xbc\xb6\xb1\xf0 \xff\x80" },
		{ "%Replace%A %d", "%Replace%A %d" },
		{ "x>", "x&gt;" },
		{ "\n", "<br>" },
		{ "a &b", "a &amp;b" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(escape(c.in), c.out) << c.in;
}

TEST(ConvertString, StopsAtTheBound)
{
	// After 94 tabs 4042 characters are out, below 4047: the 95th is
	// expanded, then the walk stops.
	std::string tabs = escape(std::string(200, '\t'));
	EXPECT_EQ(tabs.size(), 4085u);
	std::string one = " &nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;", expected;
	for (int i = 0; i < 95; i++)
		expected += one;
	EXPECT_EQ(tabs, expected);

	// The walk looks at the bound before each byte: a byte is taken while
	// fewer than 4047 characters are out, and not once 4047 are.
	const struct {
		int letters; // before 94 tabs (4042 characters), then "yz"
		std::string end;
	} edges[] = { { 3, "yz" }, { 4, "y" }, { 5, "" } };
	for (const auto &c : edges) {
		std::string text = std::string(c.letters, 'x') + std::string(94, '\t') + "yz", out;
		for (int i = 0; i < 94; i++)
			out += one;
		EXPECT_EQ(escape(text), std::string(c.letters, 'x') + out + c.end) << c.letters;
	}

	std::string spaces = escape(std::string(500, ' '));
	EXPECT_EQ(spaces.size(), 2995u);
	EXPECT_EQ(spaces.substr(0, 7), " &nbsp;");

	// The longest replacement from the bound's edge still fits the buffer.
	std::string mixed = escape(std::string(674, '"') + std::string(10, '\t'));
	EXPECT_LT(mixed.size(), (size_t)BUFFER_SIZE);
	EXPECT_EQ(mixed.size(), 674u * 6 + 43);
}

} // namespace
