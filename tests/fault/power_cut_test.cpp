// A power cut right after a data file was created: the new file is forced to
// the disk before it takes its name, and the directory after the rename, so
// that the name never stands for a short or empty file. The dynamically
// linked build with the interposer logs the order of its fsync and rename
// calls.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dataDirectory.h"
#include "pages.h"
#include "requests.h"

namespace {

// The log's lines, in order.
std::vector<std::string> logLines(const std::string &path)
{
	std::ifstream in(path);
	std::vector<std::string> lines;
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

// The first line at or after from equal to line, or -1.
int find(const std::vector<std::string> &lines, const std::string &line, int from = 0)
{
	for (int i = from; i < (int)lines.size(); i++)
		if (lines[i] == line)
			return i;
	return -1;
}

struct SyncCase {
	const char *label;
	std::vector<std::string> args;
	std::string input;
	std::vector<std::string> created;
};

TEST(PowerCut, ACreatedFileIsOnTheDiskBeforeItTakesItsNameAndTheNameAfter)
{
	if (isFcgi())
		GTEST_SKIP() << FCGI_SKIP_REASON;
	if (isWindows())
		GTEST_SKIP() << "the interposer loads into the POSIX build";
	const SyncCase cases[] = {
		{ "first registration", REGISTER, body(game(2, 300, "Ann")), { BEST_TABLE_NAME, TODAY_TABLE_NAME, LIST_NAME } },
		{ "first count", COUNT, "", { COUNTER_NAME } },
		{ "first page", PAGE, "", { COUNTER_NAME, BEST_TABLE_NAME, TODAY_TABLE_NAME, LIST_NAME } },
	};
	for (const SyncCase &c : cases) {
		SCOPED_TRACE(c.label);
		Site site;
		site.install(dynamicBuild(), "fennor-dynamic");
		site.write("data/" + configName(), config({ "t0.html" }));
		site.write("data/t0.html", "%Replace%C1 %Replace%B111\n");
		std::string log = site.path("sync-log");
		Launch how = interposed({ { "FAULT_SYNC_LOG", log } });
		Result result = site.run(c.args, c.input, how);
		ASSERT_EQ(result.status, 0);
		ASSERT_EQ(result.out.find("rror"), std::string::npos) << result.out;

		std::vector<std::string> lines = logLines(log);
		std::string data = site.path("data");
		std::ostringstream all;
		for (const std::string &line : lines)
			all << line << "\n";
		SCOPED_TRACE(all.str());
		for (const std::string &name : c.created) {
			int sync = find(lines, "fsync " + data + "/" + name + ".new");
			int rename = find(lines, "rename data/" + name + ".new data/" + name);
			ASSERT_GE(sync, 0) << name << " was never synced";
			ASSERT_GE(rename, 0) << name << " was never renamed into place";
			EXPECT_LT(sync, rename) << name << " was renamed before it was synced";
			EXPECT_GE(find(lines, "fsync " + data, rename), 0) << "no directory sync after " << name << " took its name";
		}
		// Files that are there already are updated in place, unsynced.
		size_t before = lines.size();
		EXPECT_EQ(site.run(c.args, c.input, how).out, result.out);
		EXPECT_EQ(logLines(log).size(), before) << "a request without a new file synced or renamed";
	}
}

} // namespace
