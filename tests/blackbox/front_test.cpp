// The request front end seen from outside: dispatch, responses, the
// installation settings and the data-directory lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "dataDirectory.h"
#include "oracle.h"
#include "requests.h"
#include "site.h"

namespace {

// One request and the whole answer it must get. Empty args stand for a request without any words,
// and html picks the header block that is put before body.
struct DispatchCase {
	std::vector<std::string> args;
	std::string body; // after the header block, in LF form
	bool html;
	std::string log; // the refusal's line on standard error; empty: none
};

// The wrong-argument rows surround the accepted count: function_isbest is answered with exactly
// three words after it and refused with none, one, two or four. The unknown names show that a
// function word must match whole and in its exact case, since function_ISBEST and function_countx
// are both refused.
TEST(Dispatch, AnswersEachRequestByItsWords)
{
	const std::string dontKnow = oracle::textError(oracle::UNKNOWN_FUNCTION);
	const std::string bestArgs = oracle::textError(oracle::WRONG_ARGS_BEST);
	const std::string registerArgs = oracle::textError(oracle::WRONG_ARGS_REGISTER);
	const std::string countArgs = oracle::textError(oracle::WRONG_ARGS_COUNT);
	const DispatchCase cases[] = {
		{ { "data/", "function_isbest", "a", "b", "c" }, "999\n", false, "" },
		{ { "data/", "function_isbest" }, bestArgs, false, refusalLine("best-time query", "data/", oracle::WRONG_ARGS_BEST) },
		{ { "data/", "function_isbest", "a" }, bestArgs, false, refusalLine("best-time query", "data/", oracle::WRONG_ARGS_BEST) },
		{ { "data/", "function_isbest", "a", "b" }, bestArgs, false, refusalLine("best-time query", "data/", oracle::WRONG_ARGS_BEST) },
		{ { "data/", "function_isbest", "a", "b", "c", "d" }, bestArgs, false, refusalLine("best-time query", "data/", oracle::WRONG_ARGS_BEST) },
		{ { "data/", "function_", "a", "b", "c" }, dontKnow, false, refusalLine("none", "data/", oracle::UNKNOWN_FUNCTION) },
		{ { "data/", "function_ISBEST", "a", "b", "c" }, dontKnow, false, refusalLine("none", "data/", oracle::UNKNOWN_FUNCTION) },
		{ { "data/", "function_countx", "a" }, dontKnow, false, refusalLine("none", "data/", oracle::UNKNOWN_FUNCTION) },
		{ { "data/", "function_registerx" }, dontKnow, false, refusalLine("none", "data/", oracle::UNKNOWN_FUNCTION) },
		{ { "data/", "functionXisbest", "a", "b", "c" }, dontKnow, false, refusalLine("none", "data/", oracle::UNKNOWN_FUNCTION) },
		{ { "data/", "2", "x" }, dontKnow, false, refusalLine("none", "data/", oracle::UNKNOWN_FUNCTION) },
		{ { "data/", "function_register" }, registerArgs, false, refusalLine("registration", "data/", oracle::WRONG_ARGS_REGISTER) },
		{ { "data/", "function_register", "a", "b" }, registerArgs, false, refusalLine("registration", "data/", oracle::WRONG_ARGS_REGISTER) },
		{ { "data/", "function_count" }, countArgs, false, refusalLine("count", "data/", oracle::WRONG_ARGS_COUNT) },
		{ { "data/", "function_count", "a", "b" }, countArgs, false, refusalLine("count", "data/", oracle::WRONG_ARGS_COUNT) },
		{ {}, oracle::errorPage(oracle::MISSING_PARAMETER), true, refusalLine("page", nullptr, oracle::MISSING_PARAMETER) },
	};
	for (const DispatchCase &c : cases) {
		// A fresh installation for each case, so that a lock file left by a counting case cannot
		// show up in the directory check of the next one.
		Site site;
		std::string label;
		for (const std::string &arg : c.args)
			label += arg + " ";
		Result result = site.run(c.args);
		// Bodies are written with LF and nl() gives them the target's line ends. A refusal is an
		// ordinary response, hence exit status 0 in every row.
		EXPECT_EQ(result.out, (c.html ? htmlHeader() : textHeader()) + nl(c.body)) << label;
		EXPECT_EQ(result.status, 0) << label;
		// Only counting takes the lock before its argument check; every
		// other answer here comes before any file is touched.
		bool counting = c.args.size() > 1 && c.args[1] == "function_count";
		// This checks both ways: a counting request must leave something in the data directory
		// even though it is refused, and any other request must leave it empty.
		EXPECT_EQ(site.list("data").empty(), !counting) << label;
		expectLog(result.err, c.log, label);
	}
}

TEST(Dispatch, BestTimeQueryNeedsNoSettingsNorFiles)
{
	Site site("garbage without an equals sign\n");
	// With the settings file gone before the first request, the answers below cannot depend on
	// anything read from it.
	site.remove("fennor.conf");
	// A permitted directory, one that is not, and an empty word: the same answer to all three
	// shows that this query does not check its first word.
	const std::vector<std::string> dirs = { "data/", "not-permitted/", "" };
	for (const std::string &dir : dirs) {
		Result result = site.run({ dir, "function_isbest", "1", "2", "3" });
		EXPECT_EQ(result.out, textHeader() + nl("999\n")) << dir;
		EXPECT_EQ(result.status, 0);
	}
	EXPECT_TRUE(site.list("data").empty());
}

struct SettingsCase {
	const char *label;
	std::string settings;
	std::string body; // answer to a count request with a wrong argument count
};

// The request is always a count without its argument, which makes the answer tell how far it got:
// settings invalid, directory not permitted, or, once both checks have passed, the wrong argument
// count.
TEST(Settings, AreCheckedBeforeAnyPathIsBuilt)
{
	const std::string invalid = oracle::textError(oracle::SETTINGS_INVALID);
	const std::string refused = oracle::textError(oracle::DIR_NOT_PERMITTED);
	const std::string accepted = oracle::textError(oracle::WRONG_ARGS_COUNT);
	const std::string digest = TEST_TOKEN_DIGEST;
	std::string upper = digest;
	for (char &c : upper)
		c = (char)toupper(c);
	// Directories are compared as text, so "data" and "./data/" do not permit "data/", and blanks
	// belong to the value. The rows with digest.substr(1) + "g" keep the digest's length, leaving
	// the bad character as the only fault. The long comment lines count the # but not the line
	// feed: 1 + 4094 = 4095 bytes pass, 1 + 4095 = 4096 do not.
	const SettingsCase cases[] = {
		{ "data dir only", "data_dir=data/\n", accepted },
		{ "CR LF lines", "data_dir=data/\r\nclient_token_sha256=" + digest + "\r\n", accepted },
		{ "comments, blank lines, several dirs", "\n# site\ndata_dir=other/\n\ndata_dir=data/\n", accepted },
		{ "no final line feed", "data_dir=data/", accepted },
		{ "upper-case digest", "data_dir=data/\nclient_token_sha256=" + upper + "\n", accepted },
		{ "empty file", "", invalid },
		{ "only a token", "client_token_sha256=" + digest + "\n", invalid },
		{ "unknown name", "data_dir=data/\ncolor=blue\n", invalid },
		{ "line without equals sign", "data_dir=data/\ndata_dir\n", invalid },
		{ "space before the name", " data_dir=data/\n", invalid },
		{ "short digest", "data_dir=data/\nclient_token_sha256=" + digest.substr(1) + "\n", invalid },
		{ "long digest", "data_dir=data/\nclient_token_sha256=" + digest + "0\n", invalid },
		{ "digest not hexadecimal", "data_dir=data/\nclient_token_sha256=" + digest.substr(1) + "g\n", invalid },
		{ "two digests", "data_dir=data/\nclient_token_sha256=" + digest + "\nclient_token_sha256=" + digest + "\n", accepted },
		{ "a second digest not hexadecimal", "data_dir=data/\nclient_token_sha256=" + digest + "\nclient_token_sha256=" + digest.substr(1) + "g\n", invalid },
		{ "other directory", "data_dir=data\ndata_dir=./data/\n", refused },
		{ "value kept as it stands", "data_dir= data/\n", refused },
		{ "value with a trailing blank", "data_dir=data/ \n", refused },
		{ "an empty data dir besides", "data_dir=\ndata_dir=data/\n", invalid },
		{ "an empty data dir alone", "data_dir=\n", invalid },
		{ "a line of 4095 bytes, the longest held", "#" + std::string(4094, 'x') + "\ndata_dir=data/\n", accepted },
		{ "a line of 4096 bytes", "#" + std::string(4095, 'x') + "\ndata_dir=data/\n", invalid },
		{ "a last line of 4096 bytes", "data_dir=data/\n#" + std::string(4095, 'x'), invalid },
	};
	for (const SettingsCase &c : cases) {
		Site site(c.settings);
		Result result = site.run({ "data/", "function_count" });
		EXPECT_EQ(result.out, textHeader() + nl(c.body)) << c.label;
		EXPECT_EQ(result.status, 0) << c.label;
		// Accepted settings let the request go on to the lock, which creates a file; after the
		// other two answers the directory must still be empty.
		if (c.body != accepted) {
			EXPECT_TRUE(site.list("data").empty()) << c.label;
		}
	}
}

// An empty first argument against an empty data_dir value would put the
// lock and the data files into the working directory.
TEST(Settings, AnEmptyDataDirectoryNamesNone)
{
	// The request's empty word would equal this empty value as text, so only the check of the
	// settings themselves can stop it.
	Site site("data_dir=\nclient_token_sha256=" + std::string(TEST_TOKEN_DIGEST) + "\n");
	// textError() without oracle:: already includes the header block, unlike htmlError(), which
	// needs htmlHeader() before it.
	EXPECT_EQ(site.run({ "", "function_count", "x" }).out, textError(oracle::SETTINGS_INVALID));
	// One empty word has no query that carries it to a FastCGI responder.
	if (!isFcgi()) {
		EXPECT_EQ(site.run({ "" }).out, htmlHeader() + htmlError(oracle::SETTINGS_INVALID));
	}
	// The prefix test is case-sensitive: names starting with "fennor" pass, but a stray
	// "Fennor.lockfile" would be reported.
	for (const std::string &name : site.list("."))
		EXPECT_TRUE(name == "data" || name == "fennor.conf" || name.find("fennor") == 0) << name << " made";
	EXPECT_FALSE(site.exists(LOCK_NAME));
	EXPECT_FALSE(site.exists(COUNTER_NAME));
}

TEST(Settings, MissingFileIsReported)
{
	Site site;
	site.remove("fennor.conf");
	EXPECT_EQ(site.run(COUNT).out,
		  textError(oracle::SETTINGS_INVALID));
	// A request with the directory alone asks for a page, so the same refusal comes back as HTML.
	EXPECT_EQ(site.run({ "data/" }).out, htmlHeader() + htmlError(oracle::SETTINGS_INVALID));
	EXPECT_TRUE(site.list("data").empty());
}

TEST(Settings, RefusedDataDirectoryCreatesNothing)
{
	Site site;
	const std::vector<std::vector<std::string>> requests = {
		{ "other/", "function_count", "x" },
		{ "data", "function_count", "x" },
		{ "", "function_count", "x" },
		{ "other/", "function_register", "x" },
	};
	for (const auto &args : requests) {
		// The body starts with the valid token, so the registration request cannot owe its refusal
		// to a wrong client.
		std::string input = std::string(TEST_TOKEN) + std::string(710, '\0');
		EXPECT_EQ(site.run(args, input).out, textError(oracle::DIR_NOT_PERMITTED)) << args[0];
	}
	EXPECT_EQ(site.run({ "other/" }).out, htmlHeader() + htmlError(oracle::DIR_NOT_PERMITTED));
	EXPECT_TRUE(site.list("data").empty());
	// Nothing beside the data directory either ("data" names files there).
	std::vector<std::string> installation = { "data", installedName(), "fennor.conf" };
	// The comparison depends on order, and installedName() is not a fixed string here, so its
	// place among the names is found by sorting.
	std::sort(installation.begin(), installation.end());
	EXPECT_EQ(site.list(""), installation);
}

TEST(Settings, PathThatWouldNotFitIsRefused)
{
	// The longest names beside the data directory here are "Fennor.lockfile"
	// and its turnstile (15 bytes); a path must leave room for its
	// terminating zero in 4096.
	const std::string fits(4080, 'd'), tooLong(4081, 'd');
	// Both directories are permitted, so length alone decides: 4080 + 15 + 1 = 4096 just fits,
	// 4081 + 15 + 1 = 4097 does not. The longer settings line has 9 + 4081 = 4090 bytes and stays
	// within the 4095 a line may have. The path that fits then fails at the lock, because no such
	// directory exists.
	Site site("data_dir=" + fits + "\ndata_dir=" + tooLong + "\n");
	EXPECT_EQ(site.run({ tooLong, "function_count", "x" }).out, textError(oracle::PATH_TOO_LONG));
	EXPECT_EQ(site.run({ fits, "function_count", "x" }).out, textError(oracle::CANNOT_LOCK));
}

TEST(Lock, LockFileIsCreatedEmpty)
{
	Site site;
	// umask() can only be read by setting it, so the old mask is put back at once, before the
	// request's process inherits it.
	mode_t mask = umask(0);
	umask(mask);
	// Without its argument the count stops right after taking the lock, so the lock file can be
	// looked at with no play counted.
	Result result = site.run({ "data/", "function_count" });
	EXPECT_EQ(result.out, textError(oracle::WRONG_ARGS_COUNT));
	ASSERT_TRUE(site.exists("data/Fennor.lockfile"));
	EXPECT_EQ(site.read("data/Fennor.lockfile"), "");
	if (!isWindows()) {
		struct stat info;
		ASSERT_EQ(stat(site.path("data/Fennor.lockfile").c_str(), &info), 0);
		// The file is asked for with mode 0400 and the mask takes bits away: with 022 it stays
		// 0400.
		EXPECT_EQ(info.st_mode & 0777, 0400 & ~mask);
	}
	// A second request finds the file and takes the lock again.
	EXPECT_EQ(site.run({ "data/", "function_count" }).out, textError(oracle::WRONG_ARGS_COUNT));
}

// The setting is a plain prefix of the file names, with no separator added: "data/prefix-" and
// "Fennor.lockfile" give data/prefix-Fennor.lockfile.
TEST(Lock, DataDirectoryWithoutPrefixSeparatorNamesFilesBesideIt)
{
	Site site("data_dir=data/prefix-\n");
	site.run({ "data/prefix-", "function_count" });
	EXPECT_TRUE(site.exists("data/prefix-Fennor.lockfile"));
}

TEST(Lock, MissingDataDirectoryIsReported)
{
	Site site("data_dir=missing/\n");
	EXPECT_EQ(site.run({ "missing/", "function_count", "x" }).out, textError(oracle::CANNOT_LOCK));
	EXPECT_EQ(site.run({ "missing/" }).out, htmlHeader() + htmlError(oracle::CANNOT_LOCK));
	// Neither the count nor the page request may create the directory it failed to find.
	EXPECT_FALSE(site.exists("missing"));
}

TEST(Lock, RequestWaitsWhileAnotherProcessHoldsTheLock)
{
	if (isWindows())
		GTEST_SKIP() << "the lock of the Windows build is held by Windows processes only";
	Site site;
	// The test may come before any request has made the lock file, so it creates the file itself.
	// Reading access is enough for flock().
	int fd = open(site.path("data/Fennor.lockfile").c_str(), O_RDONLY | O_CREAT, 0400);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(flock(fd, LOCK_EX), 0);

	Running waiting = site.start({ "data/", "function_count" });
	// The best-time query takes no lock and answers meanwhile.
	EXPECT_EQ(site.run(BEST_TIME).out, textHeader() + nl("999\n"));
	// Time for the waiting request to reach the lock. A slow start cannot fail the check, since a
	// process that has not got there yet has not exited either.
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	EXPECT_FALSE(waiting.exited());

	// Unlocking explicitly frees the lock even if a started process inherited a copy of the
	// descriptor; close() alone would leave it held until the last copy is closed.
	flock(fd, LOCK_UN);
	close(fd);
	// The result is collected only after the release, as the request cannot end before it. The
	// argument refusal, which comes after locking, shows that it then got the lock.
	EXPECT_EQ(waiting.finish().out, textError(oracle::WRONG_ARGS_COUNT));
}

} // namespace
