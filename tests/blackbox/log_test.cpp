// The line each refusal leaves on standard error, the web server's error log
// (the responder's own log behind a FastCGI server), beside its unchanged
// response; and the client tokens of several digests.
#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "oracle.h"
#include "pages.h"
#include "records.h"
#include "requests.h"
#include "site.h"

namespace {

// A token besides the test token, with its digest, and a third one that no
// settings here name.
const char NEW_TOKEN[] = "FennorNewToken!!";
const char NEW_TOKEN_DIGEST[] = "c3deb6a5c7ca9267026c91f118972697da4978e94ba4a35e52087e6634c99799";
const char OTHER_TOKEN[] = "SomeOtherToken!!";

// The refusals' lines reach the log through the test installation as it
// stands; a case prepares it, then runs one request.
struct LogCase {
	const char *label;
	std::string settings;                   // fennor.conf
	std::vector<std::string> args;          // the query words
	std::string input;                      // the body
	std::map<std::string, std::string> env; // REMOTE_ADDR and the like
	std::string out;                        // the response, unchanged, in LF form
	std::string log;                        // the line; empty: none
};

// A case shows as its label.
void PrintTo(const LogCase &c, std::ostream *os)
{
	*os << c.label;
}

class RefusalLog : public testing::TestWithParam<LogCase> {};

// A site with two pages, the second of whose templates is missing.
void writePages(const Site &site)
{
	site.write("data/" + configName(), config({ "t0.html", "gone.html" }));
	site.write("data/t0.html", "page %Replace%C1\n");
}

TEST_P(RefusalLog, OneLineBesideTheResponse)
{
	const LogCase &c = GetParam();
	Site site(c.settings);
	writePages(site);
	Launch how;
	how.env = c.env;
	Result result = site.run(c.args, c.input, how);
	EXPECT_EQ(result.out, nl(c.out));
	EXPECT_EQ(result.status, 0);
	expectLog(result.err, c.log);
}

const std::string TOKEN = TEST_TOKEN;
const std::string GAME = encode(game(0, 10, "Ann", "hello"));
const std::string SETTINGS = Site::defaultSettings();
const std::string WRONG_TOKEN_LINE = refusalLine("registration", "data/", oracle::WRONG_CLIENT);
const std::string LONG_DIR = std::string(300, 'd') + "/";

// The cases are made before the target is known: their responses are in
// the POSIX build's form, header block included, and nl() makes them the
// target's.
const std::string TEXT = oracle::TEXT_HEADER, HTML = oracle::HTML_HEADER;
std::string lf(const std::string &header, const std::string &body)
{
	return header + body;
}

const LogCase CASES[] = {
	{ "wrong token, the server names the client", SETTINGS, REGISTER, OTHER_TOKEN + GAME,
	  { { "REMOTE_ADDR", "203.0.113.5" } }, lf(TEXT, oracle::textError(oracle::WRONG_CLIENT)),
	  refusalLine("registration", "data/", oracle::WRONG_CLIENT, "203.0.113.5") },
	{ "wrong token, no client address", SETTINGS, REGISTER, OTHER_TOKEN + GAME, {},
	  lf(TEXT, oracle::textError(oracle::WRONG_CLIENT)), WRONG_TOKEN_LINE },
	{ "wrong token, an empty client address", SETTINGS, REGISTER, OTHER_TOKEN + GAME,
	  { { "REMOTE_ADDR", "" } }, lf(TEXT, oracle::textError(oracle::WRONG_CLIENT)), WRONG_TOKEN_LINE },
	{ "wrong token, a forged line in the client address", SETTINGS, REGISTER, OTHER_TOKEN + GAME,
	  { { "REMOTE_ADDR", "::1\nfennor: \"x\\" } }, lf(TEXT, oracle::textError(oracle::WRONG_CLIENT)),
	  refusalLine("registration", "data/", oracle::WRONG_CLIENT, "::1\\x0afennor: \\\"x\\\\") },
	{ "short body", SETTINGS, REGISTER, TOKEN.substr(0, 15), { { "REMOTE_ADDR", "198.51.100.7" } },
	  lf(TEXT, oracle::textError(oracle::WRONG_CLIENT)), refusalLine("registration", "data/", oracle::WRONG_CLIENT, "198.51.100.7") },
	// Only a refusal for the token names the client.
	{ "registration's arguments", SETTINGS, { "data/", "function_register" }, "", { { "REMOTE_ADDR", "203.0.113.5" } },
	  lf(TEXT, oracle::textError(oracle::WRONG_ARGS_REGISTER)), refusalLine("registration", "data/", oracle::WRONG_ARGS_REGISTER) },
	{ "count in a directory not permitted", SETTINGS, { "other/", "function_count", "x" }, "",
	  { { "REMOTE_ADDR", "203.0.113.5" } }, lf(TEXT, oracle::textError(oracle::DIR_NOT_PERMITTED)),
	  refusalLine("count", "other/", oracle::DIR_NOT_PERMITTED) },
	{ "control bytes, quote and backslash in the data directory", SETTINGS,
	  { "\x1b[31m\"a\\b\x7f\t/", "function_count", "x" }, "", {}, lf(TEXT, oracle::textError(oracle::DIR_NOT_PERMITTED)),
	  refusalLine("count", "\\x1b[31m\\\"a\\\\b\\x7f\\x09/", oracle::DIR_NOT_PERMITTED) },
	{ "a long data directory is cut", SETTINGS, { LONG_DIR, "function_count", "x" }, "", {},
	  lf(TEXT, oracle::textError(oracle::DIR_NOT_PERMITTED)), refusalLine("count", std::string(256, 'd') + "...", oracle::DIR_NOT_PERMITTED) },
	{ "settings unusable", "data_dir=data/\ncolor=blue\n", PAGE, "", {}, lf(HTML, oracle::htmlError(oracle::SETTINGS_INVALID)),
	  refusalLine("page", "data/", oracle::SETTINGS_INVALID) },
	{ "missing template", SETTINGS, { "data/", "1" }, "", {}, lf(HTML, oracle::errorPage(oracle::CANNOT_OPEN_INDEX)),
	  refusalLine("page", "data/", oracle::CANNOT_OPEN_INDEX) },
	{ "template index out of range", SETTINGS, { "data/", "2" }, "", {}, lf(HTML, oracle::errorPage(oracle::FILE_INDEX_RANGE)),
	  refusalLine("page", "data/", oracle::FILE_INDEX_RANGE) },
	{ "best-time query's arguments", SETTINGS, { "data/", "function_isbest" }, "", {},
	  lf(TEXT, oracle::textError(oracle::WRONG_ARGS_BEST)), refusalLine("best-time query", "data/", oracle::WRONG_ARGS_BEST) },
	// What is answered leaves nothing.
	{ "registration taken", SETTINGS, REGISTER, TOKEN + GAME, { { "REMOTE_ADDR", "203.0.113.5" } }, lf(TEXT, "ok\n"), "" },
	{ "count taken", SETTINGS, COUNT, "", {}, lf(TEXT, "ok\n"), "" },
	{ "page shown", SETTINGS, PAGE, "", {}, lf(HTML, "page 0\n"), "" },
	{ "best-time query answered", SETTINGS, BEST_TIME, "", {}, lf(TEXT, "999\n"), "" },
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusalLog, testing::ValuesIn(CASES), [](const testing::TestParamInfo<LogCase> &info) {
	std::string name;
	for (const char *p = info.param.label; *p; p++)
		name += isalnum((unsigned char)*p) ? *p : '_';
	return name;
});

// Settings with two digests, as while clients move from one token to the
// next: each of the two tokens is taken, in either order of the lines, and
// a third is refused.
TEST(TokenRotation, EveryDigestOfTheSettingsIsTaken)
{
	const std::string oldLine = std::string("client_token_sha256=") + TEST_TOKEN_DIGEST + "\n";
	const std::string newLine = std::string("client_token_sha256=") + NEW_TOKEN_DIGEST + "\n";
	for (const std::string &digests : { oldLine + newLine, newLine + "# moving to the new token\n" + oldLine }) {
		Site site("data_dir=data/\n" + digests);
		EXPECT_EQ(site.run(REGISTER, TOKEN + GAME).out, okAnswer()) << digests;
		EXPECT_EQ(site.run(REGISTER, NEW_TOKEN + encode(game(1, 20, "Bob", "hi"))).out, okAnswer()) << digests;
		Result refused = site.run(REGISTER, OTHER_TOKEN + encode(game(2, 30, "Cid", "no")));
		EXPECT_EQ(refused.out, textError(oracle::WRONG_CLIENT)) << digests;
		expectLog(refused.err, WRONG_TOKEN_LINE, digests);
		std::string list = site.read("data/lastWinner.ini");
		EXPECT_NE(list.find("Ann"), std::string::npos) << digests;
		EXPECT_NE(list.find("Bob"), std::string::npos) << digests;
		EXPECT_EQ(list.find("Cid"), std::string::npos) << digests;
	}
	// Three digests, the token's last.
	Site site("data_dir=data/\n" + newLine + newLine + oldLine);
	EXPECT_EQ(site.run(REGISTER, TOKEN + GAME).out, okAnswer());
}

} // namespace
