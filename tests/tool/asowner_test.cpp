// fennor-tool run as root on a data directory that another user owns (uid
// and gid 65534, nobody and nogroup on Debian): it acts as that user, so a
// link planted in the directory reaches nothing outside it that the user
// could not reach anyway, and it follows none. A data directory path that is
// not a directory ending in "/" is refused with nothing created, and so is
// a backup file inside the data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records.h"
#include "requests.h"
#include "site.h"
#include "tool.h"

namespace {

namespace fs = std::filesystem;

const uid_t OWNER = 65534;
const gid_t GROUP = 65534;

const char NOT_ROOT[] = "fennor-tool acts as the data directory's owner only when run as root";

// The owner's name as the tool names it.
std::string ownerName()
{
	struct passwd *account = getpwuid(OWNER);
	return account != nullptr ? account->pw_name : "uid " + std::to_string(OWNER);
}

// What lies at a path: its kind, owner, mode and contents (a link's target).
struct Node {
	char kind;
	uid_t uid;
	gid_t gid;
	mode_t mode;
	std::string bytes;
	bool operator==(const Node &o) const
	{
		return kind == o.kind && uid == o.uid && gid == o.gid && mode == o.mode && bytes == o.bytes;
	}
};

std::ostream &operator<<(std::ostream &out, const Node &n)
{
	return out << n.kind << " " << n.uid << ":" << n.gid << " " << std::oct << n.mode << std::dec << " "
		   << n.bytes.size() << " bytes";
}

std::string contents(const std::string &path)
{
	std::ifstream file(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Everything under top, by path relative to it, links not followed; the
// folders named in skip (relative to top) are left out.
std::map<std::string, Node> tree(const std::string &top, const std::vector<std::string> &skip = {})
{
	std::map<std::string, Node> nodes;
	for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
		std::string name = fs::relative(it->path(), top).string();
		if (std::find(skip.begin(), skip.end(), name) != skip.end()) {
			it.disable_recursion_pending();
			continue;
		}
		struct stat status;
		if (lstat(it->path().c_str(), &status) != 0)
			continue;
		Node node{ '?', status.st_uid, status.st_gid, status.st_mode & 07777, "" };
		if (S_ISLNK(status.st_mode))
			node.kind = 'l', node.bytes = fs::read_symlink(it->path()).string();
		else if (S_ISDIR(status.st_mode))
			node.kind = 'd';
		else if (S_ISREG(status.st_mode))
			node.kind = 'f', node.bytes = contents(it->path());
		nodes[name] = node;
	}
	return nodes;
}

void own(const std::string &path, uid_t uid, gid_t gid, mode_t mode)
{
	if (lchown(path.c_str(), uid, gid) != 0 || chmod(path.c_str(), mode) != 0)
		throw std::runtime_error("cannot give away " + path);
}

const char *const DATA_FILES[] = { "theBest.ini", "bestToday.ini", "lastWinner.ini", "counter.ini" };

// A data directory with games (Mallory's among them) and a play, a date out
// of range in each table and a garbage counter line, so that remove, repair
// and restore each write; and a good backup of it before the damage.
struct Populated {
	std::map<std::string, std::string> files;
	std::string goodBackup;
};

const Populated &populated()
{
	static const Populated made = [] {
		Populated p;
		Site site;
		for (const Form &f : { game(1, 11, "Ann"), game(5, 2, "Mallory", "forged"), game(1, 20, "Bob") })
			EXPECT_EQ(site.run(REGISTER, body(f)).out, okAnswer());
		EXPECT_EQ(site.run(COUNT).out, okAnswer());
		EXPECT_EQ(runTool(site.root, { "backup", "data/", "good.backup" }).status, 0);
		p.goodBackup = site.read("good.backup");
		patch(site, "theBest.ini", 6 * FORM_SIZE + 5, "\x0c");
		patch(site, "bestToday.ini", 0 * FORM_SIZE + 6, std::string(1, '\0'));
		patch(site, "lastWinner.ini", 4 + 399 * FORM_SIZE + 7, "\x07");
		std::string counter = site.read("data/counter.ini");
		site.write("data/counter.ini", "x" + counter.substr(counter.find('\n')));
		for (const char *name : DATA_FILES)
			p.files[name] = site.read(std::string("data/") + name);
		return p;
	}();
	return made;
}

// A test site laid out as the guide lays out a real one, run by root: the
// data directory and its files the owner's, 0700 and 0600; beside it a
// folder of root's ("outside": a file only root may read, one anyone may
// read, the good backup, 0600), a folder the owner may write ("open") and
// root's folder for new backups ("backups").
struct Laid {
	Site site;
	Laid()
	{
		for (const auto &f : populated().files)
			site.write("data/" + f.first, f.second);
		fs::create_directory(site.path("outside"));
		fs::create_directory(site.path("open"));
		fs::create_directory(site.path("backups"));
		site.write("outside/secret", "root's secret\n");
		site.write("outside/public", "anyone may read this\n");
		site.write("outside/good.backup", populated().goodBackup);
		own(site.root, 0, 0, 0755);
		own(site.path("outside/secret"), 0, 0, 0600);
		own(site.path("outside/public"), 0, 0, 0644);
		own(site.path("outside/good.backup"), 0, 0, 0600);
		own(site.path("open"), OWNER, GROUP, 0755);
		own(site.path("data"), OWNER, GROUP, 0700);
		for (const char *name : DATA_FILES)
			own(site.path("data/") + name, OWNER, GROUP, 0600);
	}

	// Puts a link to target (relative to the root) in place of name in
	// the data directory, the owner's as if the owner had made it.
	void link(const std::string &name, const std::string &target) const
	{
		fs::remove(site.path("data/" + name));
		fs::create_symlink(site.path(target), site.path("data/" + name));
		if (lchown(site.path("data/" + name).c_str(), OWNER, GROUP) != 0)
			throw std::runtime_error("cannot give away the link " + name);
	}
};

// What a planted link must make the commands do.
enum Kind {
	NOTHING,   // nothing planted: every command does its work
	DATA_LINK, // a data file is a link: check names it, the others refuse
	HARD_LINK, // a data file shares root's file: the owner may not read it
	LOCK_LINK, // the lock file or its turnstile is a link: every command refuses
	NEW_LINK,  // a .new file is a link: taken away, the work done
	FILE_LINK, // backup's FILE or FILE.new is a link: replaced, not followed
};

struct Plant {
	std::string label;
	Kind kind;
	std::string file; // the data file (or, for LOCK_LINK, the lock file) that is a link
	std::function<void(const Laid &)> plant;
};

void PrintTo(const Plant &p, std::ostream *out)
{
	*out << p.label;
}

std::vector<Plant> plants()
{
	std::vector<Plant> out = { { "nothing planted", NOTHING, "", [](const Laid &) {} } };
	for (std::string name : DATA_FILES) {
		out.push_back({ name + " linked to a file only root may read", DATA_LINK, name,
				[name](const Laid &l) { l.link(name, "outside/secret"); } });
		out.push_back({ name + " linked to a file anyone may read", DATA_LINK, name,
				[name](const Laid &l) { l.link(name, "outside/public"); } });
		out.push_back({ name + ".new linked to a file only root may write", NEW_LINK, name,
				[name](const Laid &l) { l.link(name + ".new", "outside/secret"); } });
		out.push_back({ name + ".new dangling into a folder the owner may write", NEW_LINK, name,
				[name](const Laid &l) { l.link(name + ".new", "open/made"); } });
	}
	for (const std::string name : { "Fennor.lockfile", "Fennor.lockgate" }) {
		out.push_back({ name + " dangling into root's folder", LOCK_LINK, name,
				[name](const Laid &l) { l.link(name, "outside/made"); } });
		out.push_back({ name + " dangling into a folder the owner may write", LOCK_LINK, name,
				[name](const Laid &l) { l.link(name, "open/made"); } });
		out.push_back({ name + " linked to a file anyone may read", LOCK_LINK, name,
				[name](const Laid &l) { l.link(name, "outside/public"); } });
	}
	out.push_back({ "counter.ini a hard link to a file only root may read", HARD_LINK, "counter.ini",
			[](const Laid &l) {
				fs::remove(l.site.path("data/counter.ini"));
				fs::create_hard_link(l.site.path("outside/secret"), l.site.path("data/counter.ini"));
			} });
	out.push_back({ "the backup's FILE.new linked to a file only root may write", FILE_LINK, "",
			[](const Laid &l) {
				fs::create_symlink(l.site.path("outside/secret"), l.site.path("backups/saved.backup.new"));
			} });
	out.push_back({ "the backup's FILE linked to a file only root may write", FILE_LINK, "",
			[](const Laid &l) {
				fs::create_symlink(l.site.path("outside/secret"), l.site.path("backups/saved.backup"));
			} });
	return out;
}

struct ToolRun {
	const char *label;
	std::vector<std::string> args;
	int status; // with nothing planted
};

const ToolRun RUNS[] = {
	{ "check", { "check", "data/" }, 1 },
	{ "dump", { "dump", "data/" }, 0 },
	{ "dump --json", { "dump", "data/", "--json" }, 0 },
	{ "remove", { "remove", "data/", "--name", "Mallory" }, 0 },
	{ "repair", { "repair", "data/" }, 0 },
	{ "backup", { "backup", "data/", "backups/saved.backup" }, 0 },
	{ "backup --all", { "backup", "--all", "data/", "backups/saved.backup" }, 0 },
	{ "restore", { "restore", "outside/good.backup", "data/" }, 0 },
	{ "doctor", { "doctor", "--user", "", "--exe", "" }, -1 },
};

bool contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

class PlantedLink : public testing::TestWithParam<Plant> {};

TEST_P(PlantedLink, ReachesNothingOutsideTheDataDirectory)
{
	if (geteuid() != 0)
		GTEST_SKIP() << NOT_ROOT;
	const Plant &p = GetParam();
	for (const ToolRun &r : RUNS) {
		SCOPED_TRACE(r.label);
		Laid laid;
		const Site &site = laid.site;
		p.plant(laid);
		std::vector<std::string> args = r.args;
		if (args[0] == "doctor")
			args = { "doctor", "--user", ownerName(), "--exe", site.path("fennor") };
		const auto outside = tree(site.root, { "data", "backups" });

		Result result = runTool(site.root, args);
		EXPECT_EQ(tree(site.root, { "data", "backups" }), outside);
		bool backs = args[0] == "backup", writes = args[0] == "remove" || args[0] == "repair" || args[0] == "restore";

		switch (p.kind) {
		case NOTHING:
		case NEW_LINK:
		case FILE_LINK:
			if (r.status >= 0) {
				EXPECT_EQ(result.status, r.status) << result.err;
			}
			break;
		case DATA_LINK:
			if (args[0] == "check") {
				EXPECT_EQ(result.status, 1);
				EXPECT_TRUE(contains(result.out, p.file + ": a symbolic link")) << result.out;
			} else if (args[0] != "doctor") {
				EXPECT_EQ(result.status, 2);
				EXPECT_TRUE(contains(result.err, "\"data/" + p.file + "\" is a symbolic link")) << result.err;
			}
			EXPECT_TRUE(fs::is_symlink(site.path("data/" + p.file)));
			break;
		case HARD_LINK:
			if (args[0] != "doctor" && args[0] != "restore") {
				EXPECT_EQ(result.status, 2);
				EXPECT_TRUE(contains(result.err, ownerName() + " may not open \"data/counter.ini\"")) << result.err;
			}
			break;
		case LOCK_LINK:
			if (args[0] != "doctor") {
				EXPECT_EQ(result.status, 2);
				const char *what = p.file == "Fennor.lockfile" ? "lock file" : "turnstile";
				EXPECT_TRUE(contains(result.err, std::string(what) + " \"data/" + p.file + "\" is a symbolic link"))
					<< result.err;
			}
			EXPECT_TRUE(fs::is_symlink(site.path("data/" + p.file)));
			break;
		}

		// Whatever the tool made or wrote in the data directory is the
		// owner's, and no new file is left; a backup carries none of
		// root's bytes.
		// remove writes the tables only.
		bool writesIt = writes && result.status == 0 && !(args[0] == "remove" && p.file == "counter.ini");
		for (const auto &n : tree(site.path("data"))) {
			if (n.second.kind == 'f' && !(p.kind == HARD_LINK && n.first == "counter.ini")) {
				EXPECT_EQ(n.second.uid, OWNER) << n.first;
				EXPECT_EQ(n.second.gid, GROUP) << n.first;
			}
			if (n.first.size() > 4 && n.first.substr(n.first.size() - 4) == ".new") {
				EXPECT_TRUE(p.kind == NEW_LINK && n.first == p.file + ".new" && n.second.kind == 'l' && !writesIt)
					<< n.first << " is left";
			}
		}
		if (p.kind == NEW_LINK && writesIt) {
			EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(site.path("data/" + p.file))));
		}
		if (backs) {
			bool made = result.status == 0;
			EXPECT_EQ(made, p.kind != DATA_LINK && p.kind != HARD_LINK && p.kind != LOCK_LINK);
			fs::file_status saved = fs::symlink_status(site.path("backups/saved.backup"));
			if (made) {
				EXPECT_TRUE(fs::is_regular_file(saved));
				EXPECT_EQ(site.read("backups/saved.backup").substr(0, 16), "fennor-backup 1\n");
			}
			EXPECT_FALSE(contains(site.read("backups/saved.backup"), "root's secret"));
			EXPECT_FALSE(fs::exists(fs::symlink_status(site.path("backups/saved.backup.new"))))
				<< "the new file of the backup is left";
		}
	}
}

INSTANTIATE_TEST_SUITE_P(EachFile, PlantedLink, testing::ValuesIn(plants()),
			 [](const testing::TestParamInfo<Plant> &info) {
				 std::string name;
				 for (char c : info.param.label)
					 name += isalnum((unsigned char)c) ? c : '_';
				 return name;
			 });

// Run by root, the tool works as the owner: what it creates is the
// owner's, and a file of root's that the owner may not read stays unread.
// It makes no turnstile: made by the owner, it could be one that the web
// server's user may not open where that user may make no file itself.
TEST(AsOwner, CreatesAsTheOwnerAndReportsWhatTheOwnerMayNotDo)
{
	if (geteuid() != 0)
		GTEST_SKIP() << NOT_ROOT;
	{
		Laid laid;
		ASSERT_EQ(runTool(laid.site.root, { "check", "data/" }).status, 1);
		struct stat status;
		for (const char *made : { "data/Fennor.lockfile" }) {
			ASSERT_EQ(lstat(laid.site.path(made).c_str(), &status), 0) << made;
			EXPECT_EQ(status.st_uid, OWNER) << made;
			EXPECT_EQ(status.st_gid, GROUP) << made;
		}
		EXPECT_NE(lstat(laid.site.path("data/Fennor.lockgate").c_str(), &status), 0) << "a turnstile made by the tool";
	}
	for (const ToolRun &r : RUNS) {
		if (r.status < 0)
			continue;
		SCOPED_TRACE(r.label);
		{
			// A table of root's in the owner's directory.
			Laid laid;
			own(laid.site.path("data/theBest.ini"), 0, 0, 0600);
			const auto before = tree(laid.site.root);
			Result result = runTool(laid.site.root, r.args);
			if (r.args[0] != "restore") {
				expectRefused(result, r.label);
				EXPECT_TRUE(contains(result.err, ownerName() + " may not open \"data/theBest.ini\": Permission denied"))
					<< result.err;
				// The lock was taken, as the program takes it: its file is
				// the owner's; nothing else changed, no turnstile made.
				auto after = tree(laid.site.root);
				for (const char *made : { "data/Fennor.lockfile" }) {
					EXPECT_EQ(after.at(made).uid, OWNER) << made;
					after.erase(made);
				}
				EXPECT_EQ(after, before);
			}
		}
		{
			// A directory closed to its owner.
			Laid laid;
			own(laid.site.path("data"), OWNER, GROUP, 0);
			const auto before = tree(laid.site.root);
			Result result = runTool(laid.site.root, r.args);
			expectRefused(result, r.label);
			EXPECT_TRUE(contains(result.err, ownerName() + " may not enter \"data/\"")) << result.err;
			EXPECT_TRUE(contains(result.err, "Permission denied")) << result.err;
			EXPECT_EQ(tree(laid.site.root), before);
		}
	}
}

// Run by root, a data directory path that the owner may redirect is
// refused before anything is opened: the owner could make it name a folder
// of root's (root would stay root there) or of any other user.
TEST(AsOwner, RefusesAPathThatAnotherUserMayRedirect)
{
	if (geteuid() != 0)
		GTEST_SKIP() << NOT_ROOT;
	const struct {
		const char *label;
		const char *dir;
		std::function<void(const Laid &)> lay;
	} paths[] = {
		{ "a link in the owner's folder to root's", "open/data/",
		  [](const Laid &l) {
			  fs::create_directory_symlink(l.site.path("outside"), l.site.path("open/data"));
			  own(l.site.path("open/data"), OWNER, GROUP, 0755);
		  } },
		{ "a link on the way, in the owner's folder", "open/up/data/",
		  [](const Laid &l) {
			  fs::create_directory_symlink(l.site.root, l.site.path("open/up"));
			  own(l.site.path("open/up"), OWNER, GROUP, 0755);
		  } },
		{ "root's link to the owner's folder", "toOpen/data/",
		  [](const Laid &l) {
			  fs::create_directory_symlink(l.site.path("outside"), l.site.path("open/data"));
			  fs::create_directory_symlink(l.site.path("open"), l.site.path("toOpen"));
			  own(l.site.path("open/data"), OWNER, GROUP, 0755);
		  } },
		{ "the owner's directory in a folder every user may write", "shared/data/",
		  [](const Laid &l) {
			  fs::create_directory(l.site.path("shared"));
			  own(l.site.path("shared"), 0, 0, 0777);
			  fs::create_directory(l.site.path("shared/data"));
			  own(l.site.path("shared/data"), OWNER, GROUP, 0700);
		  } },
		{ "the owner's directory in root's folder that the owner's group may write", "grouped/data/",
		  [](const Laid &l) {
			  fs::create_directory(l.site.path("grouped"));
			  own(l.site.path("grouped"), 0, GROUP, 0775);
			  fs::create_directory(l.site.path("grouped/data"));
			  own(l.site.path("grouped/data"), OWNER, GROUP, 0700);
		  } },
	};
	for (const auto &p : paths)
		for (const ToolRun &r : RUNS) {
			if (r.status < 0)
				continue;
			std::string label = std::string(p.label) + ", " + r.label;
			Laid laid;
			p.lay(laid);
			std::vector<std::string> args = r.args;
			std::replace(args.begin(), args.end(), std::string("data/"), std::string(p.dir));
			const auto before = tree(laid.site.root);
			Result result = runTool(laid.site.root, args);
			expectRefused(result, label);
			EXPECT_TRUE(contains(result.err, "may change what \"" + std::string(p.dir) + "\" names")) << label
													     << ": " << result.err;
			EXPECT_EQ(tree(laid.site.root), before) << label;
		}
}

// Run by root, backup writes and restore reads its file as root: a file on
// a way that the owner may change is refused, for a link there could lead
// root to a folder of root's.
TEST(AsOwner, RefusesABackupFileOnAWayTheOwnerMayRedirect)
{
	if (geteuid() != 0)
		GTEST_SKIP() << NOT_ROOT;
	for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
		     { "backup", "data/", "open/sub/saved.backup" },
		     { "backup", "--all", "data/", "open/sub/saved.backup" },
		     { "restore", "open/sub/good.backup", "data/" } }) {
		std::string label = args[0] + " " + args[args.size() - 2];
		Laid laid;
		fs::create_directory_symlink(laid.site.path("outside"), laid.site.path("open/sub"));
		own(laid.site.path("open/sub"), OWNER, GROUP, 0755);
		const auto before = tree(laid.site.root);
		Result result = runTool(laid.site.root, args);
		expectRefused(result, label);
		EXPECT_TRUE(contains(result.err, "may change what \"open/sub\" names")) << label << ": " << result.err;
		EXPECT_EQ(tree(laid.site.root), before) << label;
	}
}

// Run by another user than the owner, who may not enter the directory: the
// refusal says so, with the user and the path.
TEST(AsOwner, AnotherUserIsToldThatItMayNotEnter)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "the tool is run as another user through setpriv, which needs root";
	if (!fs::exists("/usr/bin/setpriv"))
		GTEST_SKIP() << "no /usr/bin/setpriv (util-linux)";
	for (const ToolRun &r : RUNS) {
		if (r.status < 0)
			continue;
		SCOPED_TRACE(r.label);
		Laid laid;
		own(laid.site.path("data"), 0, 0, 0700);
		own(laid.site.path("backups"), OWNER, GROUP, 0755);
		own(laid.site.path("outside/good.backup"), OWNER, GROUP, 0600);
		const auto before = tree(laid.site.root);
		Command c = toolCommand(laid.site.root, r.args);
		c.args.insert(c.args.begin(), { "--reuid", std::to_string(OWNER), "--regid", std::to_string(GROUP),
					       "--clear-groups", c.exe });
		c.exe = "/usr/bin/setpriv";
		Result result = run(c);
		expectRefused(result, r.label);
		EXPECT_TRUE(contains(result.err, ownerName() + " may not enter \"data/\": Permission denied")) << result.err;
		EXPECT_EQ(tree(laid.site.root), before);
	}
}

// A site with games, a play, a good backup beside the data directory and a
// plain file.
struct Plain {
	Site site;
	Plain()
	{
		for (const auto &f : populated().files)
			site.write("data/" + f.first, f.second);
		site.write("good.backup", populated().goodBackup);
		site.write("plain", "a file, not a directory");
	}
};

TEST(DataDirectoryPath, WhatIsNoDirectoryEndingInItsSeparatorIsRefusedWithNothingCreated)
{
	const struct {
		const char *form;
		const char *says;
	} forms[] = {
		{ "data", "\"data\" is not a data directory path: it must end with \"/\" (try \"data/\")" },
		{ "", "\"\" is not a data directory path: it must end with \"/\" (try \"./\")" },
		{ "plain", "\"plain\" is not a data directory path: it must end with \"/\" (try \"plain/\")" },
		{ "nowhere", "(try \"nowhere/\")" },
		{ "plain/", "\"plain/\" is not a data directory: \"plain\" is a file, not a directory" },
		{ "nowhere/", "\"nowhere/\" is not a data directory: it does not exist" },
		{ "plain/data/", "\"plain/data/\" is not a data directory: a folder on its path is a file" },
	};
	for (const auto &f : forms)
		for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
			     { "check", f.form },
			     { "dump", f.form },
			     { "dump", f.form, "--json" },
			     { "remove", f.form, "--name", "Ann" },
			     { "repair", f.form },
			     { "backup", f.form, "out.backup" },
			     { "backup", "--all", f.form, "out.backup" },
			     { "restore", "good.backup", f.form } }) {
			std::string label = args[0] + " \"" + f.form + "\"";
			Plain plain;
			const auto before = tree(plain.site.root);
			Result result = runTool(plain.site.root, args);
			expectRefused(result, label);
			EXPECT_TRUE(contains(result.err, f.says)) << label << ": " << result.err;
			EXPECT_EQ(tree(plain.site.root), before) << label;
		}
}

TEST(DataDirectoryPath, BackupRefusesAFileInsideTheDataDirectory)
{
	for (const char *file : { "data/x.backup", "data/theBest.ini", "./data/x.backup", "data/../data/x.backup",
				  "inside/x.backup", "data/sub/x.backup", "subLink/x.backup" }) {
		Plain plain;
		const Site &site = plain.site;
		fs::create_directory_symlink(site.path("data"), site.path("inside"));
		fs::create_directory(site.path("data/sub"));
		fs::create_directory_symlink(site.path("data/sub"), site.path("subLink"));
		const auto before = tree(site.root);
		Result result = runTool(site.root, { "backup", "data/", file });
		expectRefused(result, file);
		EXPECT_TRUE(contains(result.err, "lies in the data directory \"data/\"")) << file << ": " << result.err;
		EXPECT_EQ(tree(site.root), before) << file;
	}
	// Beside it is fine.
	Plain plain;
	EXPECT_EQ(runTool(plain.site.root, { "backup", "data/", "data.backup" }).status, 0);
	EXPECT_EQ(plain.site.read("data.backup").substr(0, 16), "fennor-backup 1\n");
}

TEST(DataDirectoryPath, RestoreFollowsNoLinkToItsBackup)
{
	Plain plain;
	fs::create_symlink(plain.site.path("good.backup"), plain.site.path("link.backup"));
	const auto before = tree(plain.site.root);
	Result result = runTool(plain.site.root, { "restore", "link.backup", "data/" });
	expectRefused(result, "a backup that is a link");
	EXPECT_TRUE(contains(result.err, "\"link.backup\" is a symbolic link")) << result.err;
	EXPECT_EQ(tree(plain.site.root), before);
}

} // namespace
