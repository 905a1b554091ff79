// Prefix matching, number conversion, decimal lines, the line reader of
// the working buffer and heap copies.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "misc.h"

namespace {

TEST(StartFrom, MatchesWholePrefixesOnly)
{
	EXPECT_EQ(startFrom("function_count", "function_"), 1);
	EXPECT_EQ(startFrom("function_", "function_"), 1);
	// An empty prefix matches any text, the empty one included; a text shorter than its prefix
	// does not match.
	EXPECT_EQ(startFrom("anything", ""), 1);
	EXPECT_EQ(startFrom("", ""), 1);
	EXPECT_EQ(startFrom("function", "function_"), 0);
	EXPECT_EQ(startFrom("Function_count", "function_"), 0);
	EXPECT_EQ(startFrom("functionXcount", "function_"), 0);
	EXPECT_EQ(startFrom("", "f"), 0);
}

TEST(ToInt, ConvertsAsAtoiAndSaturates)
{
	// Leading white space is skipped, and a sign counts only directly before a digit, so "- 5" is
	// 0. Values out of range stop at INT_MAX or INT_MIN, where atoi itself is undefined. Leading
	// zeros do not count as overflow.
	const struct {
		const char *text;
		int value;
	} cases[] = {
		{ "0", 0 },
		{ "42", 42 },
		{ "-17", -17 },
		{ "+8", 8 },
		{ "  \t\n12abc", 12 },
		{ "7 templates", 7 },
		{ "", 0 },
		{ "abc", 0 },
		{ "-", 0 },
		{ "- 5", 0 },
		{ "2147483647", INT_MAX },
		{ "2147483648", INT_MAX },
		{ "99999999999999999999999", INT_MAX },
		{ "-2147483648", INT_MIN },
		{ "-2147483649", INT_MIN },
		{ "-99999999999999999999999", INT_MIN },
		{ "000000000000000000000123", 123 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(toInt(c.text), c.value) << '"' << c.text << '"';
}

std::string fileText(FILE *file)
{
	// Going from writing to reading on one stream needs a flush or a repositioning between them;
	// rewind does that.
	rewind(file);
	std::string text;
	int c;
	while ((c = fgetc(file)) != EOF)
		text += (char)c;
	return text;
}

TEST(WriteNum, WritesDecimalLines)
{
	FILE *file = tmpfile();
	ASSERT_NE(file, nullptr);
	writeNum(0, file);
	writeNum(-1, file);
	writeNum(125, file);
	writeNum(INT_MIN, file);
	writeNum(INT_MAX, file);
	EXPECT_EQ(fileText(file), "0\n-1\n125\n-2147483648\n2147483647\n");
	fclose(file);
}

TEST(ReadBuffer, DeliversLinesAndPieces)
{
	FILE *file = tmpfile();
	ASSERT_NE(file, nullptr);
	std::string text = "\nCR LF\r\n";
	// The length is given because the text starts with a zero byte, at which a plain C string
	// would end.
	text += std::string("\0zero first\n", 12);
	text += std::string(4095, 'x') + "\n";
	text += std::string(5000, 'y') + "\n";
	text += "last without line feed";
	fwrite(text.data(), 1, text.size(), file);
	rewind(file);

	// One call delivers at most 4095 characters. A line of exactly 4095 leaves its line feed for
	// the next call, which gives an empty piece; 5000 comes as 4095 and 905. A carriage return is
	// kept.
	const std::string expected[] = {
		"", "CR LF\r", "", std::string(4095, 'x'), "", std::string(4095, 'y'), std::string(905, 'y'),
		"last without line feed",
	};
	for (const std::string &line : expected) {
		readBuffer(file);
		EXPECT_EQ(std::string(buffer), line);
	}
	fclose(file);
}

TEST(NewString, CopiesToTheHeap)
{
	char text[] = "level one";
	char *copy = newString(text);
	// Changing the source shows that the copy has its own storage, which the caller releases with
	// free.
	text[0] = 'X';
	EXPECT_STREQ(copy, "level one");
	free(copy);
	char *empty = newString("");
	EXPECT_STREQ(empty, "");
	free(empty);
}

} // namespace
