// fennor-tool token: the client token digests of a settings file listed,
// added and removed, each change a whole new file renamed over the old one
// with its owner, group and mode; and the program taking the tokens of the
// file as changed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "oracle.h"
#include "records.h"
#include "requests.h"
#include "site.h"
#include "tool.h"

namespace {

// Strings at namespace scope are set up in the order they are defined, so the digests must stay
// above OLD_LINE and NEW_LINE, which are built from them.
const std::string OLD_DIGEST = TEST_TOKEN_DIGEST;
// printf %s FennorNewToken!! | sha256sum
const char NEW_TOKEN[] = "FennorNewToken!!";
const std::string NEW_DIGEST = "c3deb6a5c7ca9267026c91f118972697da4978e94ba4a35e52087e6634c99799";
// Neither line carries its line ending: each case appends a line feed, CR LF or nothing, which is
// how the endings come under test.
const std::string OLD_LINE = "client_token_sha256=" + OLD_DIGEST;
const std::string NEW_LINE = "client_token_sha256=" + NEW_DIGEST;

// The cases fill this by position, so a new or moved field means changing each row.
struct ChangeCase {
	const char *label;
	std::string before;             // fennor.conf
	// The placeholder is needed because the path exists only once the case's Site is made. Names
	// such as new-token stay relative and are found from the site's root.
	std::vector<std::string> args;  // after "token"; SETTINGS stands for the file
	std::string after;              // fennor.conf afterwards
};

// Each change as it leaves the file, byte for byte.
TEST(Token, ChangesTheSettingsFileLineByLine)
{
	// A new digest goes behind the last digest line, not to the end of the file, unless there is
	// no digest line. It takes the line ending in use, and a missing last line feed is supplied
	// first. Adding a digest already there succeeds and leaves the order alone, here NEW before
	// OLD.
	const ChangeCase cases[] = {
		{ "add the digest of a token file behind the last digest",
		  "# site\ndata_dir=data/\n" + OLD_LINE + "\ndata_dir=other/\n", { "add", "SETTINGS", "--token-file", "new-token" },
		  "# site\ndata_dir=data/\n" + OLD_LINE + "\n" + NEW_LINE + "\ndata_dir=other/\n" },
		{ "add a digest given in capitals, kept in lower case", "data_dir=data/\n" + OLD_LINE + "\n",
		  { "add", "SETTINGS", "--digest", "C3DEB6A5C7CA9267026C91F118972697DA4978E94BA4A35E52087E6634C99799" },
		  "data_dir=data/\n" + OLD_LINE + "\n" + NEW_LINE + "\n" },
		{ "add to a file without a digest, at its end", "data_dir=data/\n", { "add", "SETTINGS", "--digest", NEW_DIGEST },
		  "data_dir=data/\n" + NEW_LINE + "\n" },
		{ "add behind a last line without its line feed", "data_dir=data/\n" + OLD_LINE,
		  { "add", "SETTINGS", "--digest", NEW_DIGEST }, "data_dir=data/\n" + OLD_LINE + "\n" + NEW_LINE + "\n" },
		{ "add to CR LF lines", "data_dir=data/\r\n" + OLD_LINE + "\r\n", { "add", "SETTINGS", "--digest", NEW_DIGEST },
		  "data_dir=data/\r\n" + OLD_LINE + "\r\n" + NEW_LINE + "\r\n" },
		{ "add a digest already there", "data_dir=data/\n" + NEW_LINE + "\n" + OLD_LINE + "\n",
		  { "add", "SETTINGS", "--token-file", "new-token" }, "data_dir=data/\n" + NEW_LINE + "\n" + OLD_LINE + "\n" },
		{ "remove the old digest", "data_dir=data/\n" + OLD_LINE + "\n# new one\n" + NEW_LINE + "\n",
		  { "remove", "SETTINGS", "--digest", OLD_DIGEST }, "data_dir=data/\n# new one\n" + NEW_LINE + "\n" },
		{ "remove every line of a digest", OLD_LINE + "\n" + NEW_LINE + "\ndata_dir=data/\n" + OLD_LINE + "\n",
		  { "remove", "SETTINGS", "--token-file", "old-token" }, NEW_LINE + "\ndata_dir=data/\n" },
	};
	for (const ChangeCase &c : cases) {
		Site site(c.before);
		// One token file ends in a line feed and the other gets none appended, so the add and
		// remove cases between them read both forms.
		site.write("new-token", std::string(NEW_TOKEN) + "\n");
		site.write("old-token", TEST_TOKEN);
		// A mode a new file would hardly get by itself: created with 0666 under umask 022 it would
		// be 0644. The check below therefore fails if the mode is not carried over.
		chmod(site.path("fennor.conf").c_str(), 0640);
		std::vector<std::string> args = { "token" };
		for (const std::string &arg : c.args)
			args.push_back(arg == "SETTINGS" ? site.path("fennor.conf") : arg);
		Result result = runTool(site.root, args);
		EXPECT_EQ(result.status, 0) << c.label << ": " << result.err;
		EXPECT_EQ(result.out, "") << c.label;
		EXPECT_EQ(site.read("fennor.conf"), c.after) << c.label;
		// The rename uses up the new file, so nothing may stay under its name after a success.
		EXPECT_FALSE(site.exists("fennor.conf.new")) << c.label;
		struct stat status;
		ASSERT_EQ(stat(site.path("fennor.conf").c_str(), &status), 0);
		// The mask drops the file type bits and keeps the permissions with setuid, setgid and
		// sticky.
		EXPECT_EQ(status.st_mode & 07777, 0640u) << c.label;
	}
}

TEST(Token, ListsTheDigestsOneALine)
{
	// The first digest line ends in CR LF and the second in a line feed. Both must come out with a
	// plain line feed, so the carriage return is not taken as part of the digest.
	Site site("data_dir=data/\n" + OLD_LINE + "\r\n# next\nclient_token_sha256=" + NEW_DIGEST + "\n");
	Result result = runTool(site.root, { "token", "list", site.path("fennor.conf") });
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, OLD_DIGEST + "\n" + NEW_DIGEST + "\n");
	// A file without a digest is no error for list: it succeeds and prints nothing.
	Site none("data_dir=data/\n");
	result = runTool(none.root, { "token", "list", none.path("fennor.conf") });
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, "");
}

// What would leave no digest, names none or reaches through a link changes
// nothing.
TEST(Token, RefusesWhatItMayNotChange)
{
	// A single digest, so that removing it would leave none.
	const std::string settings = "data_dir=data/\n" + OLD_LINE + "\n";
	// Each row has one thing wrong. substr(1) leaves 63 digits, and the appended "g" brings the
	// length back to 64, so there only the character can be the reason.
	const struct {
		const char *label;
		std::vector<std::string> args;
	} cases[] = {
		{ "remove the last digest", { "remove", "SETTINGS", "--digest", OLD_DIGEST } },
		{ "remove a digest not there", { "remove", "SETTINGS", "--digest", NEW_DIGEST } },
		{ "a digest too short", { "add", "SETTINGS", "--digest", NEW_DIGEST.substr(1) } },
		{ "a digest not hexadecimal", { "add", "SETTINGS", "--digest", NEW_DIGEST.substr(1) + "g" } },
		{ "no digest named", { "add", "SETTINGS" } },
		{ "a token file of the wrong length", { "add", "SETTINGS", "--token-file", "short-token" } },
		{ "settings through a link", { "add", "LINK", "--digest", NEW_DIGEST } },
		{ "no such settings file", { "add", "MISSING", "--digest", NEW_DIGEST } },
		{ "an unknown action", { "rotate", "SETTINGS" } },
	};
	for (const auto &c : cases) {
		Site site(settings);
		site.write("short-token", "short");
		// The link leads to valid settings, so the refusal can come only from the link itself.
		ASSERT_EQ(symlink(site.path("fennor.conf").c_str(), site.path("link.conf").c_str()), 0);
		std::vector<std::string> args = { "token" };
		for (const std::string &arg : c.args)
			args.push_back(arg == "SETTINGS" ? site.path("fennor.conf")
				       : arg == "LINK"   ? site.path("link.conf")
				       : arg == "MISSING" ? site.path("missing.conf")
							  : arg);
		Result result = runTool(site.root, args);
		expectRefused(result, c.label);
		EXPECT_EQ(site.read("fennor.conf"), settings) << c.label;
		EXPECT_FALSE(site.exists("fennor.conf.new")) << c.label;
		// A refused add must not create the settings file it did not find.
		EXPECT_FALSE(site.exists("missing.conf")) << c.label;
	}
}

// Run by root on a file of another owner and group, the new file keeps them;
// a stale new file, or a link planted under its name, is replaced, not
// followed.
TEST(Token, KeepsTheOwnerAndFollowsNoLinkUnderTheNewName)
{
	// Only a privileged process can give a file away, so without root the test is skipped, not
	// failed.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to give the file another owner";
	Site site("data_dir=data/\n" + OLD_LINE + "\n");
	// Root's own new files belong to user 0, so 65534 shows up afterwards only if the tool sets
	// owner and group itself.
	ASSERT_EQ(chown(site.path("fennor.conf").c_str(), 65534, 65534), 0);
	chmod(site.path("fennor.conf").c_str(), 0440);
	site.write("elsewhere", "untouched");
	// Writing through this link would put the settings into elsewhere, whose text is compared
	// below.
	ASSERT_EQ(symlink(site.path("elsewhere").c_str(), site.path("fennor.conf.new").c_str()), 0);
	Result result = runTool(site.root, { "token", "add", site.path("fennor.conf"), "--digest", NEW_DIGEST });
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(site.read("fennor.conf"), "data_dir=data/\n" + OLD_LINE + "\n" + NEW_LINE + "\n");
	EXPECT_EQ(site.read("elsewhere"), "untouched");
	struct stat status;
	// lstat, not stat: had the link itself been renamed over the settings, stat would follow it
	// and report a regular file.
	ASSERT_EQ(lstat(site.path("fennor.conf").c_str(), &status), 0);
	EXPECT_TRUE(S_ISREG(status.st_mode));
	EXPECT_EQ(status.st_uid, 65534u);
	EXPECT_EQ(status.st_gid, 65534u);
	EXPECT_EQ(status.st_mode & 07777, 0440u);
}

// The rotation the guide gives, seen by the program: after add both tokens
// are taken, after remove only the new one.
TEST(Token, TheProgramTakesTheTokensOfTheFileAsChanged)
{
	Site site;
	std::string conf = site.path("fennor.conf");
	// A request body is the token's bytes followed directly by the encoded record.
	std::string oldBody = TEST_TOKEN + encode(game(0, 10, "Ann", "old")), newBody = NEW_TOKEN + encode(game(1, 20, "Bob", "new"));
	ASSERT_EQ(runTool(site.root, { "token", "add", conf, "--digest", NEW_DIGEST }).status, 0);
	EXPECT_EQ(site.run(REGISTER, oldBody).out, okAnswer());
	EXPECT_EQ(site.run(REGISTER, newBody).out, okAnswer());
	ASSERT_EQ(runTool(site.root, { "token", "remove", conf, "--digest", OLD_DIGEST }).status, 0);
	// The very body taken before is now turned down, and only the settings file has changed in
	// between.
	EXPECT_EQ(site.run(REGISTER, oldBody).out, textError(oracle::WRONG_CLIENT));
	EXPECT_EQ(site.run(REGISTER, newBody).out, okAnswer());
}

} // namespace
