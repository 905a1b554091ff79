// The play counter from outside: count requests and the counter file.
#include <gtest/gtest.h>

#include "oracle.h"
#include "records.h"
#include "requests.h"
#include "site.h"

namespace {

// Counts once and expects the file to hold these counts with the time of one
// of two moments around the request, followed by what is left of the old
// text where the new one is shorter.
void expectCount(const Site &site, long long total, long long today)
{
	std::string tail = site.exists("data/counter.ini") ? site.read("data/counter.ini") : "";
	Clock before = localNow();
	Result result = site.run(COUNT);
	Clock after = localNow();
	ASSERT_EQ(result.out, textHeader() + nl("ok\n"));
	std::string file = site.read("data/counter.ini");
	std::string atBefore = countedAt(total, today, before), atAfter = countedAt(total, today, after);
	EXPECT_TRUE(file == overlay(tail, atBefore) || file == overlay(tail, atAfter)) << file;
}

TEST(Counter, FirstCountCreatesTheFile)
{
	Site site;
	expectCount(site, 1, 1);
	expectCount(site, 2, 2);
}

TEST(Counter, TodaysCountStartsAgainOnAnotherDay)
{
	Clock now = localNow();
	const struct {
		const char *label;
		int year, month, day;
		long long today;
	} cases[] = {
		{ "same day", now.year, now.month, now.day, 4 },
		{ "another day of this month", now.year, now.month, now.day == 1 ? 2 : now.day - 1, 1 },
		{ "this day of another month", now.year, (now.month + 1) % 12, now.day, 1 },
		{ "this day of another year", now.year - 1, now.month, now.day, 1 },
	};
	for (const auto &c : cases) {
		Site site;
		// 57 counted on the stored day; hour, minute and weekday play no part.
		site.write("data/counter.ini", lines({ 500, c.today == 4 ? 3 : 57, c.year, c.month, c.day, 23, 59, 6 }));
		SCOPED_TRACE(c.label);
		expectCount(site, 501, c.today);
	}
}

TEST(Counter, WriteBackKeepsTheOldTail)
{
	Site site;
	const std::string old = "998\n57\n125\n11\n31\n23\n59\n3\n";
	site.write("data/counter.ini", old);
	expectCount(site, 999, 1);
	EXPECT_EQ(site.read("data/counter.ini").size(), old.size()); // not truncated
	// The tail is never read: the next count reads the new values.
	expectCount(site, 1000, 2);
}

TEST(Counter, LinesAreReadAsAtoiDoes)
{
	Clock now = localNow();
	Site site;
	site.write("data/counter.ini", "12abc\n  +7\n" + lines({ now.year, now.month, now.day }) + "garbage\n\n-3\n");
	expectCount(site, 13, 8);

	// The largest count stays where it is.
	site.write("data/counter.ini", lines({ 2147483647, 2147483647, now.year, now.month, now.day, 0, 0, 0 }));
	expectCount(site, 2147483647, 2147483647);
	site.write("data/counter.ini", "99999999999999\n" + lines({ 5, now.year, now.month, now.day, 0, 0, 0 }));
	expectCount(site, 2147483647, 6);
}

TEST(Counter, ShortFileIsReportedAndKept)
{
	for (const std::string &text : { std::string(), std::string("1\n2\n3\n4\n5\n6\n7\n") }) {
		Site site;
		site.write("data/counter.ini", text);
		EXPECT_EQ(site.run(COUNT).out, textError(oracle::CANNOT_READ));
		EXPECT_EQ(site.read("data/counter.ini"), text);
	}
}

TEST(Counter, WrongArgumentsLeaveTheFileAlone)
{
	Site site;
	EXPECT_EQ(site.run({ "data/", "function_count", "x", "y" }).out, textError(oracle::WRONG_ARGS_COUNT));
	EXPECT_FALSE(site.exists("data/counter.ini"));
	EXPECT_TRUE(site.exists("data/Fennor.lockfile"));
}

TEST(Counter, ParallelCountsAreAllCounted)
{
	Site site;
	const int processes = 32;
	for (const Result &r : site.runAtOnce(COUNT, std::vector<std::string>(processes)))
		EXPECT_EQ(r.out, okAnswer());
	std::string file = site.read("data/counter.ini");
	EXPECT_EQ(file.substr(0, 6), "32\n32\n");
}

// Started with standard input and output closed, the program opens the null
// device on them first: no data file takes their place, so no answer is
// written into one.
TEST(Count, WithStandardInputAndOutputClosedNothingIsWrittenIntoTheFiles)
{
	if (isWindows())
		GTEST_SKIP() << "wine gives a Windows process its standard handles of its own";
	if (isFcgi())
		GTEST_SKIP() << FCGI_SKIP_REASON;
	Site site;
	Launch closed;
	closed.closedInputOutput = true;
	for (int k = 1; k <= 2; k++) {
		Result result = site.run(COUNT, "", closed);
		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.out, "");
		std::string counter = site.read("data/counter.ini");
		EXPECT_EQ(counter.substr(0, 4), std::to_string(k) + "\n" + std::to_string(k) + "\n") << counter;
		EXPECT_EQ(counter.find("Content"), std::string::npos) << counter;
	}
	// An error report while the counter file is open goes nowhere either.
	site.write("data/counter.ini", "5\n");
	EXPECT_EQ(site.run(COUNT, "", closed).status, 0);
	EXPECT_EQ(site.read("data/counter.ini"), "5\n");
	EXPECT_EQ(site.run(COUNT).out, textError(oracle::CANNOT_READ));
}

} // namespace
