// The splitter of QUERY_STRING into words, against the words Apache httpd
// 2.4 passed as arguments for the same queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query.h"

namespace {

// Splitting comes before decoding: a raw '+' separates words, while %2B becomes a plus inside its
// word. An escape without two hex digits stays as typed, and decoded output is not scanned again,
// so "%2%41" gives "%2A". A zero byte from %00 ends its own word but not the words after it.
TEST(SplitQuery, GivesTheWordsApachePasses)
{
	using Words = std::vector<std::string>;
	const struct {
		std::string query;
		Words words;
	} cases[] = {
		{ "foo+bar%20baz+qux", { "foo", "bar baz", "qux" } },
		{ "foo%2Bbar+x", { "foo+bar", "x" } },
		{ "a%2bb", { "a+b" } },
		{ "a%3Db", { "a=b" } },
		{ "caf%C3%A9+%ff", { "caf\xc3\xa9", "\xff" } },
		{ "%0A%0d%09", { "\n\r\t" } },
		{ "a++b+", { "a", "", "b", "" } },
		{ "+a", { "", "a" } },
		{ "+", { "", "" } },
		{ "a%4", { "a%4" } },
		{ "a%2", { "a%2" } },
		{ "a%", { "a%" } },
		{ "%", { "%" } },
		{ "a%zz+b", { "a%zz", "b" } },
		{ "a%4g", { "a%4g" } },
		{ "a%g4", { "a%g4" } },
		{ "%%41", { "%A" } },
		{ "%%%", { "%%%" } },
		{ "%2%41", { "%2A" } },
		{ "ab%00cd+e", { "ab", "e" } },
		{ "%00", { "" } },
		{ "%00%41", { "" } },
		{ "a%00%+b", { "a", "b" } },
		{ "a%2B%2B+%2B", { "a++", "+" } },
	};
	for (const auto &c : cases)
		EXPECT_EQ(splitQuery(c.query), c.words) << c.query;
}

TEST(SplitQuery, EveryPlusMakesAWord)
{
	std::string query = "w";
	for (int i = 0; i < 9999; i++)
		query += "+w";
	std::vector<std::string> words = splitQuery(query);
	// Stops the test on a wrong count, since front() and back() are undefined on an empty vector.
	ASSERT_EQ(words.size(), 10000u);
	EXPECT_EQ(words.front(), "w");
	EXPECT_EQ(words.back(), "w");
}

} // namespace
