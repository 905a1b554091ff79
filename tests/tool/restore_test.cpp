// restore from outside, against crafted backups: what it refuses (each
// with its name and reason, the data directory left byte for byte as it
// was, links and all), and what a failure while it writes leaves behind.
// The backups pass the integrity check: their digests are made afresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dataDirectory.h"
#include "pages.h"
#include "records.h"
#include "requests.h"
#include "site.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

// One entry of a backup: a file and its bytes, or a file that was absent.
struct Entry {
	std::string name;
	bool present;
	std::string bytes;
};

Entry file(const std::string &name, const std::string &bytes)
{
	return { name, true, bytes };
}

Entry absent(const std::string &name)
{
	return { name, false, "" };
}

// The SHA-256 of text in hex, from the system's sha256sum.
std::string sha256sum(const std::string &text)
{
	Command c;
	c.exe = "sha256sum";
	c.input = text;
	Result result = run(c);
	EXPECT_EQ(result.status, 0) << result.err;
	return result.out.substr(0, 64);
}

// The backup file of entries, its digest made for them.
std::string backupOf(const std::vector<Entry> &entries)
{
	std::string text = "fennor-backup 1\n";
	for (const Entry &e : entries)
		text += e.present ? "file " + e.name + " " + std::to_string(e.bytes.size()) + "\n" + e.bytes + "\n"
				  : "absent " + e.name + "\n";
	return text + "end " + sha256sum(text) + "\n";
}

// Everything under the site's folder dir, never following a link: each
// file's bytes, each link's target, each folder, with their permissions.
std::map<std::string, std::string> tree(const Site &site, const std::string &dir)
{
	std::map<std::string, std::string> found;
	for (const fs::directory_entry &e : fs::recursive_directory_iterator(site.path(dir))) {
		std::string name = fs::relative(e.path(), site.path(dir)).string();
		fs::file_status status = fs::symlink_status(e.path());
		std::string mode = std::to_string((int)status.permissions()) + " ";
		if (fs::is_symlink(status))
			found[name] = mode + "link to " + fs::read_symlink(e.path()).string();
		else if (fs::is_directory(status))
			found[name] = mode + "folder";
		else
			found[name] = mode + site.read(dir + "/" + name);
	}
	return found;
}

void registerOk(const Site &site, const Form &f)
{
	ASSERT_EQ(site.run(REGISTER, body(f)).out, okAnswer()) << f.name;
}

// The files of a site with games, counted plays, a configuration naming
// t0.html and that template.
void fill(const Site &site, const std::string &who)
{
	registerOk(site, game(1, 11, who));
	registerOk(site, game(6, 40, who + "2"));
	site.run(COUNT);
	site.write("data/" + configName(), config({ "t0.html" }));
	site.write("data/t0.html", "the page of " + who + " %Replace%B33-");
}

// The entries of a backup with --all of the site's files, made by hand.
std::vector<Entry> entriesOf(const Site &site)
{
	std::vector<Entry> entries;
	for (const char *name : { BEST_TABLE_NAME, TODAY_TABLE_NAME, LIST_NAME, COUNTER_NAME })
		entries.push_back(file(name, site.read(std::string("data/") + name)));
	entries.push_back(file(configName(), site.read("data/" + configName())));
	entries.push_back(file("t0.html", site.read("data/t0.html")));
	return entries;
}

// The entry named name of entries.
Entry &named(std::vector<Entry> &entries, const std::string &name)
{
	for (Entry &e : entries)
		if (e.name == name)
			return e;
	ADD_FAILURE() << "no entry " << name;
	return entries[0];
}

// --- refusals ----------------------------------------------------------------

// A crafted backup: what the test makes of a good one (the source site's
// files, a backup with --all), what it plants in the target's data
// directory first, and what the refusal must say: the entry's quoted name
// (or path) and the reason.
struct Crafted {
	const char *label;
	std::function<void(std::vector<Entry> &)> craft;
	std::function<void(const Site &)> plant;
	std::string names;
	std::string reason;
};

void PrintTo(const Crafted &c, std::ostream *out)
{
	*out << c.label;
}

void nothing(const Site &) {}

std::function<void(std::vector<Entry> &)> adding(const Entry &extra)
{
	return [extra](std::vector<Entry> &entries) { entries.push_back(extra); };
}

std::function<void(std::vector<Entry> &)> sized(const std::string &name, size_t size)
{
	return [name, size](std::vector<Entry> &entries) {
		std::string &bytes = named(entries, name).bytes;
		bytes.resize(size, '\0');
	};
}

std::function<void(std::vector<Entry> &)> counterOf(const std::string &text)
{
	return [text](std::vector<Entry> &entries) { named(entries, COUNTER_NAME).bytes = text; };
}

// A link in the data directory to a file outside it.
void linkOutside(const Site &site, const std::string &name)
{
	fs::create_symlink(site.path("outside/victim"), site.path("data/" + name));
}

const std::string TABLE(BEST_TABLE_SIZE, '\0');
const std::string THE_CONFIG = "eFennor.ini"; // checked against configName() below

const Crafted CRAFTED[] = {
	{ "the lock file", adding(file("Fennor.lockfile", "x")), nothing, "\"Fennor.lockfile\"", "lock file" },
	{ "the lock file absent", adding(absent("Fennor.lockfile")), nothing, "\"Fennor.lockfile\"", "lock file" },
	{ "the lock file in other letters", adding(file("fennor.LOCKFILE", "")), nothing, "\"fennor.LOCKFILE\"",
	  "lock file" },
	{ "a table's new name", adding(file("theBest.ini.new", TABLE)), nothing, "\"theBest.ini.new\"", ".new" },
	{ "the counter's new name absent", adding(absent("counter.ini.NEW")), nothing, "\"counter.ini.NEW\"", ".new" },
	{ "a name in a folder", adding(file("sub/victim", "written")),
	  [](const Site &site) { fs::create_directory(site.path("data/sub")); }, "\"sub/victim\"",
	  "no plain file name" },
	{ "a name through a linked folder", adding(file("sub/victim", "written")),
	  [](const Site &site) { fs::create_directory_symlink(site.path("outside"), site.path("data/sub")); },
	  "\"sub/victim\"", "no plain file name" },
	{ "a name with a backslash", adding(file("sub\\victim", "written")), nothing, "\"sub\\\\victim\"",
	  "no plain file name" },
	{ "a name with a zero byte", adding(file(std::string("theBest.ini\0x", 13), TABLE)), nothing,
	  "\"theBest.ini\\x00x\"", "no plain file name" },
	{ "the folder itself", adding(file(".", "x")), nothing, "\".\"", "no plain file name" },
	{ "a table that is a link", [](std::vector<Entry> &) {},
	  [](const Site &site) {
		  site.remove("data/theBest.ini");
		  linkOutside(site, "theBest.ini");
	  },
	  "\"data/theBest.ini\"", "is a symbolic link" },
	{ "a template that is a link", [](std::vector<Entry> &) {},
	  [](const Site &site) {
		  site.remove("data/t0.html");
		  linkOutside(site, "t0.html");
	  },
	  "\"data/t0.html\"", "is a symbolic link" },
	{ "a dangling link as the counter", [](std::vector<Entry> &) {},
	  [](const Site &site) {
		  site.remove("data/counter.ini");
		  fs::create_symlink(site.path("outside/none"), site.path("data/counter.ini"));
	  },
	  "\"data/counter.ini\"", "is a symbolic link" },
	{ "a table that is a folder", [](std::vector<Entry> &) {},
	  [](const Site &site) {
		  site.remove("data/bestToday.ini");
		  fs::create_directory(site.path("data/bestToday.ini"));
	  },
	  "\"data/bestToday.ini\"", "no regular file" },
	{ "the configuration absent",
	  [](std::vector<Entry> &entries) { named(entries, configName()) = absent(configName()); }, nothing,
	  "absent \"" + THE_CONFIG + "\"", "only a score table or the counter may be absent" },
	{ "a template absent", [](std::vector<Entry> &entries) { named(entries, "t0.html") = absent("t0.html"); },
	  nothing, "absent \"t0.html\"", "only a score table or the counter may be absent" },
	{ "a file the configuration does not name", adding(file("t1.html", "mine")), nothing, "\"t1.html\"",
	  "neither a score table nor the counter" },
	{ "a template without the configuration",
	  [](std::vector<Entry> &entries) {
		  entries.erase(entries.begin() + 4); // the configuration
	  },
	  nothing, "\"t0.html\"", "neither a score table nor the counter" },
	{ "a best table of 100 bytes", sized(BEST_TABLE_NAME, 100), nothing, "\"theBest.ini\"",
	  "100 bytes, a best table holds 5680" },
	{ "a today table a byte long", sized(TODAY_TABLE_NAME, BEST_TABLE_SIZE + 1), nothing, "\"bestToday.ini\"",
	  "5681 bytes, a best table holds 5680" },
	{ "a list a byte short", sized(LIST_NAME, LIST_SIZE - 1), nothing, "\"lastWinner.ini\"",
	  "284003 bytes, the last-winners list holds 284004" },
	{ "a counter of seven lines", counterOf("1\n1\n126\n0\n1\n9\n5\n"), nothing, "\"counter.ini\"",
	  "7 of the 8 lines" },
	{ "an empty counter", counterOf(""), nothing, "\"counter.ini\"", "0 of the 8 lines" },
};

class RestoreRefuses : public testing::TestWithParam<Crafted> {};

TEST_P(RestoreRefuses, NamingTheEntryAndChangingNothing)
{
	const Crafted &c = GetParam();
	ASSERT_EQ(THE_CONFIG, configName());
	Site source, target;
	fill(source, "Source");
	fill(target, "Target");
	std::vector<Entry> entries = entriesOf(source);
	c.craft(entries);
	target.write("in.backup", backupOf(entries));
	fs::create_directory(target.path("outside"));
	target.write("outside/victim", "outside the data directory");
	c.plant(target);
	auto data = tree(target, "data");
	auto outside = tree(target, "outside");

	Result result = runTool(target.root, { "restore", "in.backup", "data/" });
	expectRefused(result, c.label);
	EXPECT_NE(result.err.find(c.names), std::string::npos) << c.label << ": " << result.err;
	EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.label << ": " << result.err;
	EXPECT_NE(result.err.find("nothing changed"), std::string::npos) << c.label << ": " << result.err;
	EXPECT_EQ(tree(target, "data"), data) << c.label;
	EXPECT_EQ(tree(target, "outside"), outside) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Crafted, RestoreRefuses, testing::ValuesIn(CRAFTED),
			 [](const testing::TestParamInfo<Crafted> &info) {
				 std::string name;
				 for (const char *c = info.param.label; *c != '\0'; c++)
					 name += isalnum((unsigned char)*c) ? *c : '_';
				 return name;
			 });

// What the refusals above leave room for: a counter the program reads is
// taken as it is, check's findings and all.
TEST(Restore, TakesEveryCounterTheProgramReads)
{
	const char *const counters[] = {
		"1\n1\n126\n0\n1\n9\n5\n4",                            // no line feed at the end
		"12 plays\n-3\n\n0\n1\n9\n5\n4\n",                     // text after digits, a sign, an empty line
		"1\n1\n126\n0\n1\n9\n5\n4\nand a tail the program never reads\n",
	};
	for (const char *counter : counters) {
		Site source, target;
		fill(source, "Source");
		std::vector<Entry> entries = entriesOf(source);
		named(entries, COUNTER_NAME).bytes = counter;
		target.write("in.backup", backupOf(entries));
		Result result = runTool(target.root, { "restore", "in.backup", "data/" });
		EXPECT_EQ(result.status, 0) << counter << ": " << result.err;
		EXPECT_EQ(target.read("data/counter.ini"), counter);
		EXPECT_EQ(target.run(COUNT).out, okAnswer()) << counter;
	}
}

// backup --all leaves out the templates that restore would refuse, and
// says so; what it took comes back whole.
TEST(Restore, TakesBackWhatBackupTook)
{
	Site site;
	fill(site, "Ann");
	fs::create_directory(site.path("data/sub"));
	site.write("data/sub/t1.html", "in a folder");
	site.write("data/t2.html.new", "being written");
	site.write("data/" + configName(), config({ "t0.html", "sub/t1.html", "t2.html.new", "Fennor.lockfile" }));
	Result backup = runTool(site.root, { "backup", "--all", "data/", "all.backup" });
	ASSERT_EQ(backup.status, 0) << backup.err;
	for (const char *note : { "template \"sub/t1.html\": not in the backup (it is no plain file name",
				  "template \"t2.html.new\": not in the backup (a name ending in .new",
				  "template \"Fennor.lockfile\": not in the backup (it is the data directory's lock file)" })
		EXPECT_NE(backup.out.find(note), std::string::npos) << note << "\n" << backup.out;

	Site copy;
	fs::copy_file(site.path("all.backup"), copy.path("all.backup"));
	Result restored = runTool(copy.root, { "restore", "all.backup", "data/" });
	ASSERT_EQ(restored.status, 0) << restored.err;
	for (const std::string &name : { std::string(BEST_TABLE_NAME), std::string(LIST_NAME), configName(),
					 std::string("t0.html") })
		EXPECT_EQ(copy.read("data/" + name), site.read("data/" + name)) << name;
	EXPECT_FALSE(copy.exists("data/sub"));
	EXPECT_FALSE(copy.exists("data/t2.html.new"));
}

// A template name is the owner's to choose: backup and restore show one
// that holds a control byte quoted, never a byte that drives a terminal.
TEST(Restore, ShowsATemplateNameWithAControlByteQuoted)
{
	const std::string name = "t\x1b]2;owned\x07.html";
	Site site;
	fill(site, "Ann");
	site.write("data/" + name, "a page");
	site.write("data/" + configName(), config({ "t0.html", name }));
	Result backup = runTool(site.root, { "backup", "--all", "data/", "all.backup" });
	ASSERT_EQ(backup.status, 0) << backup.err;
	Site copy;
	fs::copy_file(site.path("all.backup"), copy.path("all.backup"));
	Result restored = runTool(copy.root, { "restore", "all.backup", "data/" });
	ASSERT_EQ(restored.status, 0) << restored.err;
	EXPECT_EQ(copy.read("data/" + name), "a page");
	for (const Result *r : { &backup, &restored }) {
		EXPECT_NE(r->out.find("\"t\\x1b]2;owned\\x07.html\""), std::string::npos) << r->out;
		for (char c : r->out + r->err)
			EXPECT_TRUE(c == '\n' || (c >= ' ' && c < 0x7f)) << "byte " << (int)(unsigned char)c << " in " << r->out;
	}
}

// A file that restore creates gets the mode the program gives the files it
// creates (0666 less the umask: 0644 under a web server's usual 022), so
// that a restored directory is laid out as one the program made.
TEST(Restore, CreatesFilesWithTheProgramsModes)
{
	for (mode_t mask : { 022, 077, 002 }) {
		mode_t before = umask(mask);
		Site made;
		fill(made, "Ann");
		ASSERT_EQ(runTool(made.root, { "backup", "data/", "all.backup" }).status, 0);
		Site copy;
		fs::copy_file(made.path("all.backup"), copy.path("all.backup"));
		Result restored = runTool(copy.root, { "restore", "all.backup", "data/" });
		umask(before);
		ASSERT_EQ(restored.status, 0) << restored.err;
		for (const char *name : { BEST_TABLE_NAME, TODAY_TABLE_NAME, LIST_NAME, COUNTER_NAME }) {
			struct stat program, tool;
			ASSERT_EQ(stat(made.path(std::string("data/") + name).c_str(), &program), 0) << name;
			ASSERT_EQ(stat(copy.path(std::string("data/") + name).c_str(), &tool), 0) << name;
			EXPECT_EQ(tool.st_mode & 07777, program.st_mode & 07777) << name << " umask " << mask;
			if (mask == 022) {
				EXPECT_EQ(program.st_mode & 07777, 0644u) << name;
			}
		}
	}
}

// --- failures while writing ----------------------------------------------

// The tool run with the fault interposer preloaded, with these variables.
Result interposedTool(const Site &site, const std::vector<std::string> &args,
		      const std::map<std::string, std::string> &env)
{
	Command c = toolCommand(site.root, args);
	c.env = env;
	c.env["LD_PRELOAD"] = faultInterposer();
	const char *asan = getenv("ASAN_OPTIONS");
	c.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
	return run(c);
}

// A target site and a backup of another one to be restored into it; the
// backup removes the target's counter.
struct Restoring {
	Site source, target;
	std::vector<Entry> entries;
	std::map<std::string, std::string> before;

	Restoring()
	{
		fill(source, "Source");
		fill(target, "Target");
		entries = entriesOf(source);
		named(entries, COUNTER_NAME) = absent(COUNTER_NAME);
		target.write("in.backup", backupOf(entries));
		before = tree(target, "data");
	}
};

// A disk that fills up, or a write that fails, on any file before the
// first rename: nothing changed, nothing staged left, and the message says
// so. The file size limit stands for a full disk: the tables fit, the list
// does not.
TEST(Restore, AFailureWhileWritingChangesNothing)
{
	{
		Restoring r;
		Command c = toolCommand(r.target.root, { "restore", "in.backup", "data/" });
		c.fileSizeLimit = 100000;
		Result result = run(c);
		expectRefused(result, "full disk");
		EXPECT_NE(result.err.find("\"data/lastWinner.ini.new\""), std::string::npos) << result.err;
		EXPECT_NE(result.err.find("nothing changed"), std::string::npos) << result.err;
		EXPECT_EQ(tree(r.target, "data"), r.before);
	}
	if (faultInterposer().empty())
		GTEST_SKIP() << "the fault interposer is not given (--faultinject)";
	// The five files written: three tables, the configuration, the
	// template.
	for (int n = 1; n <= 5; n++) {
		Restoring r;
		Result result = interposedTool(r.target, { "restore", "in.backup", "data/" },
					       { { "FAULT_CALL", "fwrite" }, { "FAULT_N", std::to_string(n) } });
		expectRefused(result, "write " + std::to_string(n));
		EXPECT_NE(result.err.find(".new\": Input/output error; nothing changed"), std::string::npos)
			<< n << ": " << result.err;
		EXPECT_EQ(tree(r.target, "data"), r.before) << n;
	}
}

// A rename that fails in the sweep: the files before it are the backup's,
// the message names them, the rest are as they were, and no staged file is
// left.
TEST(Restore, AFailureInTheSweepNamesWhatWasReplaced)
{
	if (faultInterposer().empty())
		GTEST_SKIP() << "the fault interposer is not given (--faultinject)";
	// The order of the sweep: the tables, the counter's removal, the
	// configuration, the template.
	const std::vector<std::string> order = { BEST_TABLE_NAME, TODAY_TABLE_NAME, LIST_NAME, COUNTER_NAME, configName(),
						 "t0.html" };
	const int renames[] = { 0, 1, 2, 4, 5 }; // the indexes in order of the renamed files
	for (int n = 1; n <= 5; n++) {
		Restoring r;
		Result result = interposedTool(r.target, { "restore", "in.backup", "data/" },
					       { { "FAULT_CALL", "rename" }, { "FAULT_N", std::to_string(n) } });
		std::string label = "rename " + std::to_string(n);
		expectRefused(result, label);
		int failed = renames[n - 1];
		EXPECT_NE(result.err.find("cannot rename \"data/" + order[failed] + ".new\" to \"data/" + order[failed] + "\""),
			  std::string::npos)
			<< label << ": " << result.err;
		if (n == 1) {
			EXPECT_NE(result.err.find("nothing changed"), std::string::npos) << result.err;
		}
		auto after = tree(r.target, "data");
		for (int i = 0; i < (int)order.size(); i++) {
			const std::string &name = order[i];
			std::string quotedPath = "\"data/" + name + "\"";
			if (i < failed) {
				std::string said = quotedPath + (name == COUNTER_NAME ? " removed" : " replaced");
				EXPECT_NE(result.err.find(said), std::string::npos) << label << ": " << said << "\n" << result.err;
				if (name == COUNTER_NAME)
					EXPECT_EQ(after.count(name), 0u) << label;
				else
					EXPECT_EQ(r.target.read("data/" + name), named(r.entries, name).bytes) << label << ": " << name;
			} else {
				EXPECT_EQ(result.err.find(quotedPath + " re"), std::string::npos) << label << ": " << result.err;
				EXPECT_EQ(after[name], r.before[name]) << label << ": " << name;
			}
		}
		for (const auto &f : after)
			EXPECT_EQ(f.first.find(".new"), std::string::npos) << label << ": " << f.first;
	}
}

} // namespace
