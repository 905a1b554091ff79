// fennor-tool new-site from outside: the data directory it lays out from the
// source tree's sample site (owners, modes, line 1, the templates byte for
// byte), the token file and the settings lines it adds, a registration
// with the new token and a silent doctor after it; and every refusal,
// which leaves everything as it was. Run as root, the directory goes to
// the web server's user; otherwise to the caller.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records.h"
#include "site.h"
#include "tool.h"

namespace {

namespace fs = std::filesystem;

const std::string SAMPLE = std::string(FENNOR_SOURCE_DIR) + "/site";

bool root()
{
	return geteuid() == 0;
}

std::string userName()
{
	if (!root())
		return getpwuid(geteuid())->pw_name;
	return getpwnam("www-data") != nullptr ? "www-data" : "nobody";
}

std::string readWhole(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

struct stat statOf(const std::string &path)
{
	struct stat status {};
	EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
	return status;
}

// A test installation without settings: the program in a folder that the
// web server's user may enter, and new-site's arguments for a data
// directory "site/" in it.
struct Fixture {
	Site site{ "# kept\n" };
	std::string top;

	Fixture()
	{
		char resolved[PATH_MAX];
		top = realpath(site.root.c_str(), resolved);
		chmod(top.c_str(), 0755);
		chmod(site.path("fennor").c_str(), 0755);
	}

	std::string dataDir() const
	{
		return top + "/site/";
	}

	std::vector<std::string> args() const
	{
		return { "new-site", dataDir(), "--edition", "english", "--url", "/fennor/cgi-bin/fennor", "--sample", SAMPLE,
			 "--settings", top + "/fennor.conf", "--user", userName() };
	}
};

TEST(NewSite, LaysOutADataDirectoryThatTheProgramServesAndDoctorPasses)
{
	Fixture f;
	Result result = runTool(f.top, f.args());
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.err, "");

	struct passwd user = *getpwnam(userName().c_str());
	struct stat dir = statOf(f.top + "/site");
	EXPECT_TRUE(S_ISDIR(dir.st_mode));
	EXPECT_EQ(dir.st_mode & 07777, 0700u);
	EXPECT_EQ(dir.st_uid, user.pw_uid);
	EXPECT_EQ(dir.st_gid, user.pw_gid);

	// The configuration and its templates, the images left out.
	std::vector<std::string> names;
	for (const auto &entry : fs::directory_iterator(f.top + "/site"))
		names.push_back(entry.path().filename().string());
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{ "eFennor.ini", "score.html", "today.html" }));
	for (const std::string &name : names) {
		struct stat file = statOf(f.top + "/site/" + name);
		EXPECT_TRUE(S_ISREG(file.st_mode)) << name;
		EXPECT_EQ(file.st_mode & 07777, 0600u) << name;
		EXPECT_EQ(file.st_uid, user.pw_uid) << name;
		EXPECT_EQ(file.st_gid, user.pw_gid) << name;
		std::string sample = readWhole(SAMPLE + "/english/" + name);
		std::string laid = f.site.read("site/" + name);
		if (name == "eFennor.ini")
			sample.replace(0, sample.find('\n'), "/fennor/cgi-bin/fennor?" + f.dataDir());
		EXPECT_EQ(laid, sample) << name;
	}

	// The token: 16 bytes of the URL-safe alphabet and a line feed, the
	// owner's alone.
	std::string token = f.site.read("site-client-token");
	ASSERT_EQ(token.size(), 17u) << token;
	EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), 16u);
	EXPECT_EQ(token[16], '\n');
	struct stat tokenStatus = statOf(f.top + "/site-client-token");
	EXPECT_EQ(tokenStatus.st_mode & 07777, 0600u);
	EXPECT_EQ(tokenStatus.st_uid, geteuid());

	// The settings: what was there, the directory and the token's digest;
	// root's and readable by the user's group only.
	Result digest = runTool(f.top, { "hash-token" }, token);
	ASSERT_EQ(digest.status, 0) << digest.err;
	EXPECT_EQ(f.site.read("fennor.conf"), "# kept\ndata_dir=" + f.dataDir() + "\n" + digest.out);
	struct stat settings = statOf(f.top + "/fennor.conf");
	EXPECT_EQ(settings.st_mode & 07777, 0440u);
	if (root()) {
		EXPECT_EQ(settings.st_uid, 0u);
		EXPECT_EQ(settings.st_gid, user.pw_gid);
	}
	EXPECT_FALSE(f.site.exists("fennor.conf.new"));

	// The program takes a registration with the new token.
	Result body = runTool(f.top, { "body", "--token-file", f.top + "/site-client-token", "--level", "1", "--tag",
				       "0", "--score", "42", "--name", "Ada" });
	ASSERT_EQ(body.status, 0) << body.err;
	EXPECT_EQ(f.site.run({ f.dataDir(), "function_register", "x" }, body.out).out, okAnswer());

	if (!root())
		GTEST_SKIP() << "doctor finds the caller's own settings file changeable; a silent doctor needs root";
	// What the registration made is root's: give it to the user, as the web
	// server would have made it.
	for (const auto &entry : fs::directory_iterator(f.top + "/site"))
		ASSERT_EQ(lchown(entry.path().c_str(), user.pw_uid, user.pw_gid), 0) << entry.path();
	Result doctor = runTool(f.top, { "doctor", "--user", userName(), "--exe", f.site.path("fennor"), "--token-file",
					 f.top + "/site-client-token" });
	EXPECT_EQ(doctor.out, "");
	EXPECT_EQ(doctor.err, "");
	EXPECT_EQ(doctor.status, 0);
}

TEST(NewSite, MakesTheFoldersOnTheWay)
{
	Fixture f;
	std::vector<std::string> args = f.args();
	args[1] = f.top + "/srv/fennor/data";
	Result result = runTool(f.top, args);
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(statOf(f.top + "/srv").st_mode & 07777, 0755u);
	EXPECT_EQ(statOf(f.top + "/srv/fennor").st_mode & 07777, 0755u);
	EXPECT_EQ(statOf(f.top + "/srv/fennor/data").st_mode & 07777, 0700u);
	EXPECT_EQ(f.site.read("srv/fennor/data/eFennor.ini").substr(0, f.site.read("srv/fennor/data/eFennor.ini").find('\n')),
		  "/fennor/cgi-bin/fennor?" + f.top + "/srv/fennor/data/");
	EXPECT_TRUE(f.site.exists("srv/fennor/data-client-token"));
}

TEST(NewSite, TakesAnEmptyDirectoryAndMakesAFreshTokenEachTime)
{
	Fixture f;
	ASSERT_EQ(mkdir((f.top + "/site").c_str(), 0755), 0);
	Result result = runTool(f.top, f.args());
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(statOf(f.top + "/site").st_mode & 07777, 0700u);

	Fixture other;
	ASSERT_EQ(runTool(other.top, other.args()).status, 0);
	EXPECT_NE(f.site.read("site-client-token"), other.site.read("site-client-token"));
}

// A refused new-site: what is planted first, how the arguments change,
// and what the one line on standard error says.
struct Refusal {
	const char *label;
	std::function<void(const Fixture &)> plant;
	std::function<void(std::vector<std::string> &)> change;
	std::string says;
};

std::string tree(const std::string &top)
{
	std::string out;
	for (const auto &entry : fs::recursive_directory_iterator(top))
		out += entry.path().string() + (fs::is_symlink(entry.symlink_status()) ? " link" : "") + "\n";
	return out;
}

// Run as root, new-site makes nothing on a way that the web server's user
// may change: a link there could lead root's folders and files anywhere.
TEST(NewSite, RootRefusesAWayThatTheUserMayChange)
{
	if (!root())
		GTEST_SKIP() << "only root lays out a data directory for another user";
	struct passwd user = *getpwnam(userName().c_str());
	const struct {
		const char *label;
		const char *dir;
		const char *link; // a link to the top in the user's folder, or none
	} ways[] = {
		{ "a link in the user's folder", "/open/up/site/", "up" },
		{ "a folder on the way the user's", "/open/site/", nullptr },
		{ "the folders on the way still to make", "/open/srv/fennor/data", nullptr },
	};
	for (const auto &w : ways) {
		Fixture f;
		fs::create_directory(f.top + "/open");
		ASSERT_EQ(chown((f.top + "/open").c_str(), user.pw_uid, user.pw_gid), 0);
		if (w.link != nullptr) {
			fs::create_directory_symlink(f.top, f.top + "/open/" + w.link);
			ASSERT_EQ(lchown((f.top + "/open/" + w.link).c_str(), user.pw_uid, user.pw_gid), 0);
		}
		std::string before = tree(f.top), settings = f.site.read("fennor.conf");
		std::vector<std::string> args = f.args();
		args[1] = f.top + w.dir;
		Result result = runTool(f.top, args);
		expectRefused(result, w.label);
		EXPECT_NE(result.err.find("may change what"), std::string::npos) << w.label << ": " << result.err;
		EXPECT_EQ(tree(f.top), before) << w.label;
		EXPECT_EQ(f.site.read("fennor.conf"), settings) << w.label;
	}
}

const auto NOTHING = [](const Fixture &) {};
const auto SAME = [](std::vector<std::string> &) {};

std::vector<Refusal> refusals()
{
	return {
		{ "DataDirectoryWithAFile", [](const Fixture &f) {
			  fs::create_directory(f.top + "/site");
			  f.site.write("site/notes.txt", "mine\n");
		  }, SAME,
		  "is there and is not empty" },
		{ "DataDirectoryWithAHiddenFile", [](const Fixture &f) {
			  fs::create_directory(f.top + "/site");
			  f.site.write("site/.keep", "");
		  }, SAME,
		  "is there and is not empty" },
		{ "DataDirectoryALinkToAnEmptyOne",
		  [](const Fixture &f) {
			  fs::create_directory(f.top + "/elsewhere");
			  fs::create_directory_symlink(f.top + "/elsewhere", f.top + "/site");
		  },
		  SAME, "is there and is no directory" },
		{ "DataDirectoryAFile", [](const Fixture &f) { f.site.write("site", ""); }, SAME,
		  "is there and is no directory" },
		{ "RelativeDataDirectory", NOTHING, [](std::vector<std::string> &a) { a[1] = "site/"; }, "no absolute path" },
		{ "DataDirectoryWithASpace", NOTHING, [](std::vector<std::string> &a) { a[1].insert(a[1].size() - 1, " x"); },
		  "no absolute path" },
		{ "DataDirectoryWithADotDot", NOTHING, [](std::vector<std::string> &a) { a[1] += "../site/"; },
		  "no absolute path" },
		{ "UnknownEdition", NOTHING, [](std::vector<std::string> &a) { a[3] = "french"; }, "there is no edition" },
		{ "URLWithAQuery", NOTHING, [](std::vector<std::string> &a) { a[5] = "/fennor/cgi-bin/fennor?x"; },
		  "is no URL path" },
		{ "RelativeURL", NOTHING, [](std::vector<std::string> &a) { a[5] = "fennor"; }, "is no URL path" },
		{ "TokenFileThere", [](const Fixture &f) { f.site.write("site-client-token", "old token\n"); }, SAME,
		  "is there already" },
		{ "SettingsALink",
		  [](const Fixture &f) {
			  fs::rename(f.top + "/fennor.conf", f.top + "/real.conf");
			  fs::create_symlink(f.top + "/real.conf", f.top + "/fennor.conf");
		  },
		  SAME, "a link is not followed" },
		{ "NoSample", NOTHING, [](std::vector<std::string> &a) { a[7] = "/nonexistent"; },
		  "cannot read the sample site" },
		{ "MissingURL", NOTHING, [](std::vector<std::string> &a) { a.erase(a.begin() + 4, a.begin() + 6); },
		  "needs --edition and --url" },
		{ "UnknownUser", NOTHING, [](std::vector<std::string> &a) { a[11] = "no-such-user-of-fennor"; },
		  "there is no user" },
		{ "UnknownOption", NOTHING, [](std::vector<std::string> &a) { a.push_back("--force"); }, "has no option" },
	};
}

void PrintTo(const Refusal &refusal, std::ostream *out)
{
	*out << refusal.label;
}

class NewSiteRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(NewSiteRefuses, ChangingNothing)
{
	const Refusal &refusal = GetParam();
	Fixture f;
	refusal.plant(f);
	std::string before = tree(f.top), settings = f.site.read("real.conf") + f.site.read("fennor.conf");
	std::vector<std::string> args = f.args();
	refusal.change(args);
	Result result = runTool(f.top, args);
	expectRefused(result, refusal.label);
	EXPECT_NE(result.err.find(refusal.says), std::string::npos) << result.err;
	EXPECT_EQ(tree(f.top), before);
	EXPECT_EQ(f.site.read("real.conf") + f.site.read("fennor.conf"), settings);
}

INSTANTIATE_TEST_SUITE_P(, NewSiteRefuses, testing::ValuesIn(refusals()),
			 [](const testing::TestParamInfo<Refusal> &info) { return std::string(info.param.label); });

} // namespace
