// A template changed between the two passes of a page: the first reads it
// under the lock, the second writes the page from the file it opened, after
// the release, which is when the interposer changes it. Renamed over, the
// page is the one of the file it opened. Rewritten in place, the page is
// the one of the new bytes, its aliases shown from what the first pass
// read, up to the first alias that needs what the first pass did not read
// (or the step at which the first pass met an error), where it ends with
// the read error (or that error) in the page's form; from the first piece
// that starts where the first pass found no "%" any more, the rest is
// copied as it stands. Nothing is
// created or changed after the release.
#include <gtest/gtest.h>

#include "aftermath.h"
#include "oracle.h"
#include "pages.h"
#include "records.h"
#include "requests.h"
#include "site.h"

namespace {

struct Change {
	const char *label;
	std::string first;   // the template the page opens
	std::string second;  // what it is changed into after the release
	bool renamed;        // renamed over, else rewritten in place
	std::string shown;   // what the page shows of its template
	const char *error;   // the report the page ends in, or nullptr
	bool withCounter;    // a counter file to start with
	std::string copied = ""; // what follows as it stands, past the first pass's last alias
};

// A data directory with a counter, a game in slot 0 of both best tables
// and two in the ring of level 2.
void layOut(const Site &site, const std::string &templateText, bool withCounter)
{
	Clock now = localNow();
	std::vector<Form> best(8, emptyAt(now));
	best[0] = dated(game(0, 120, "Ann <a>", "hi & bye"), now);
	std::string list = std::string("\0\0\1\0", 4);
	for (int k = 0; k < 400; k++)
		list += encode(k == 200 || k == 201 ? dated(game(2, k, "p" + std::to_string(k), "m"), now) : emptyAt(now));
	site.write("data/" + configName(), config({ "t0.html" }));
	site.write("data/t0.html", templateText);
	site.write("data/theBest.ini", table(best));
	site.write("data/bestToday.ini", table(best));
	site.write("data/lastWinner.ini", list);
	if (withCounter)
		site.write("data/counter.ini", lines({ 41, 7, now.year, now.month, now.day, 9, 5, 2 }));
}

// The page of templateText on a fresh data directory, as a page with no
// change gives it.
std::string pageOf(const std::string &templateText, bool withCounter)
{
	Site site;
	layOut(site, templateText, withCounter);
	Result result = site.run(PAGE);
	EXPECT_EQ(result.status, 0);
	return result.out;
}

TEST(TemplateChange, TheSecondPassReadsTheFileItOpenedAndNeverMoreThanTheFirstRead)
{
	if (isFcgi())
		GTEST_SKIP() << FCGI_SKIP_REASON;
	if (isWindows())
		GTEST_SKIP() << "the interposer loads into the POSIX build";
	const std::string page = "a %Replace%C1 b %Replace%B119 c %Replace%B33 d %Replace%A\n";
	const Change changes[] = {
		{ "renamed over", page, "x %Replace%B129 y\n", true, page, nullptr, true },
		{ "rewritten, the same aliases", page, "X %Replace%B33 %Replace%C1 %Replace%B11a Y %Replace%A\n%Replace%B119\n",
		  false, "X %Replace%B33 %Replace%C1 %Replace%B11a Y %Replace%A\n%Replace%B119\n", nullptr, true },
		{ "rewritten, a slot the first did not read", page, "X %Replace%C1 Y %Replace%B129 Z\n", false,
		  "X %Replace%C1 Y ", oracle::READ_ERROR, true },
		{ "rewritten, a list the first did not read", page, "X %Replace%B33 Y %Replace%B34 Z\n", false,
		  "X %Replace%B33 Y ", oracle::READ_ERROR, true },
		{ "rewritten, a counter where the first had none", "only %Replace%A here\n", "Q %Replace%C1 later\n",
		  false, "Q ", oracle::READ_ERROR, false },
		{ "rewritten, tables where the first had none", "only %Replace%C2 here\n", "Q %Replace%B119 later\n",
		  false, "Q ", oracle::READ_ERROR, true },
		{ "rewritten shorter", page, "short\n", false, "short\n", nullptr, true },
		{ "rewritten with aliases where the first found none", "no aliases here\n",
		  "X %Replace%C1 Y %Replace%B33\n", false, "", nullptr, false, "X %Replace%C1 Y %Replace%B33\n" },
		{ "rewritten with aliases past the first's last piece with one", "a %Replace%C1 b\n",
		  "A %Replace%C1 B\n%Replace%B33\n", false, "A %Replace%C1 B\n", nullptr, true, "%Replace%B33\n" },
		{ "rewritten, the first pass failing at its second alias", "a %Replace%C1 %Replace%X\n",
		  "b %Replace%C1 c %Replace%C2 d\n", false, "b %Replace%C1 c ", oracle::PARSE_ERROR, true },
		{ "rewritten, the first pass failing with the tables read", "a %Replace%B119 %Replace%B33 %Replace%B193\n",
		  "%Replace%B33 %Replace%B119 %Replace%B33 e\n", false, "%Replace%B33 %Replace%B119 ",
		  oracle::PARSE_ERROR, true },
	};
	for (const Change &c : changes) {
		SCOPED_TRACE(c.label);
		Site site;
		site.install(dynamicBuild(), "fennor-dynamic");
		layOut(site, c.first, c.withCounter);
		site.write("second.html", c.second);
		std::string paths = site.path("second.html") + " " + site.path("data/t0.html");
		Launch how = interposed({ { c.renamed ? "UNLOCK_RENAME" : "UNLOCK_REWRITE", paths } });
		Result result = site.run(PAGE, "", how);
		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(site.read("data/t0.html"), c.second) << "the template was not changed";
		std::string expected = pageOf(c.shown, c.withCounter) + c.copied;
		if (c.error != nullptr)
			expected += htmlError(c.error);
		EXPECT_TRUE(result.out == expected) << printable(result.out) << "\nexpected\n" << printable(expected);
		EXPECT_EQ(site.exists("data/counter.ini"), c.withCounter) << "a counter file made after the release";
	}
}

} // namespace
