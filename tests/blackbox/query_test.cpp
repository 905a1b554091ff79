// The query words taken from QUERY_STRING when the web server passes no
// arguments: the same answers as Apache's arguments give.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dataDirectory.h"
#include "messages.h"
#include "pages.h"
#include "site.h"

namespace {

using oracle::CANNOT_LOCK;
using oracle::DIR_NOT_PERMITTED;
using oracle::PATH_TOO_LONG;
using oracle::UNKNOWN_FUNCTION;
using oracle::WRONG_ARGS_BEST;
using oracle::WRONG_ARGS_COUNT;
using oracle::WRONG_ARGS_REGISTER;

const std::string DONT_KNOW = UNKNOWN_FUNCTION;
// As a std::string it can be joined to a literal with "+", as the expected error pages below do
// with "<br>Error!<br>\n" + NOT_PERMITTED.
const std::string NOT_PERMITTED = DIR_NOT_PERMITTED;
// The answer of a count request whose data directory is permitted but
// missing: it shows that the word equals a data_dir line byte for byte.
const std::string PERMITTED = CANNOT_LOCK;

// Data directories whose names need escapes or hold what looks like one; only
// "data/" exists.
const char *const DATA_DIRS[] = {
	"data/", "a+b/", "x y/", "a=b/", "%/", "p%4/", "q%zz/", "caf\xc3\xa9/", "A\xff/", "",
};

// Settings that permit each named directory of DATA_DIRS besides the defaults. The names go in as
// raw bytes, not escaped, so a query's word matches one only after it has been decoded.
std::string settings()
{
	std::string text = Site::defaultSettings();
	// The empty entry adds no line, so an empty directory word stays unpermitted; the case "empty
	// first word" expects that refusal.
	for (const char *dir : DATA_DIRS)
		if (*dir != '\0')
			text += std::string("data_dir=") + dir + "\n";
	return text;
}

// A site whose pages show which template was chosen and the play count.
void writePages(const Site &site)
{
	// Two templates let the query's second word show in the answer: "data/" gives t0.html and
	// "data/+1" gives t1.html.
	site.write("data/" + configName(), config({ "t0.html", "t1.html" }));
	site.write("data/t0.html", "zero %Replace%C1\n");
	site.write("data/t1.html", "one %Replace%C1\n");
}

// The total of plays in the counter file; 0 when there is none.
int plays(const Site &site)
{
	// atoi stops at the first line feed, so only the first line of the file counts. A page that
	// shows the counter creates the file with zeros, so the file may exist although nothing was
	// played.
	return site.exists(std::string("data/") + COUNTER_NAME) ? atoi(site.read(std::string("data/") + COUNTER_NAME).c_str()) : 0;
}

// The program's environment: "NAME=value" entries.
Launch withEnv(const std::vector<std::string> &entries)
{
	Launch how;
	for (const std::string &entry : entries) {
		// The split is at the first "=", which keeps later ones in the value: "QUERY_STRING=="
		// sets the value "=". An entry must hold at least one "=", and a repeated name keeps its
		// last value.
		size_t eq = entry.find('=');
		how.env[entry.substr(0, eq)] = entry.substr(eq + 1);
	}
	return how;
}

std::string page(const std::string &lines)
{
	return htmlHeader() + nl(lines);
}

std::string text(const std::string &lines)
{
	return textHeader() + nl(lines);
}

// One query with all that it may cause: the whole of standard output, the play count and the line
// logged. The query is stored as the web server would pass it, still escaped.
struct QueryCase {
	const char *label;
	std::string query;
	std::string out;
	bool counted; // one play counted
	std::string log; // the refusal's line on standard error; empty: none
};

TEST(QueryString, WordsAreSplitAndDecodedAsApacheDoes)
{
	// Each case sets the variable itself; one already in the test's own environment would leave it
	// unclear which query the program answers.
	ASSERT_EQ(getenv("QUERY_STRING"), nullptr);
	// Words are split at "+" before escapes are decoded, so "a%2Bb/" is the single word "a+b/",
	// while "a+b/" gives "a" and "b/" and the latter is no known function. Decoding runs once: in
	// "q%z%7A/" the "%z%" is no escape and stays, "%7A" becomes "z", and the resulting "q%zz/" is
	// not decoded further.
	const QueryCase cases[] = {
		// The main forms.
		{ "best-time query", "data/+function_isbest+x+x+x", text("999\n"), false, "" },
		{ "count", "data/+function_count+x", text("ok\n"), true, "" },
		{ "page 0", "data/", page("zero 0\n"), false, "" },
		{ "page 1", "data/+1", page("one 0\n"), false, "" },
		{ "too many words for a page", "data/+1+x", textError(DONT_KNOW), false, refusalLine("none", "data/", DONT_KNOW) },
		{ "unknown function", "data/+function_what+x", textError(DONT_KNOW), false, refusalLine("none", "data/", DONT_KNOW) },
		// Escapes, either case of hexadecimal digits.
		{ "escaped letters and slash", "d%61t%61%2F+function_%63ount+x", text("ok\n"), true, "" },
		{ "escaped plus stays in its word", "a%2Bb/+function_count+x", textError(PERMITTED), false, refusalLine("count", "a+b/", PERMITTED) },
		{ "lower-case escaped plus", "a%2bb/+function_count+x", textError(PERMITTED), false, refusalLine("count", "a+b/", PERMITTED) },
		{ "plus splits", "a+b/+function_count+x", textError(DONT_KNOW), false, refusalLine("none", "a", DONT_KNOW) },
		{ "escaped space", "x%20y/+function_count+x", textError(PERMITTED), false, refusalLine("count", "x y/", PERMITTED) },
		{ "escaped equals sign", "a%3Db/+function_count+x", textError(PERMITTED), false, refusalLine("count", "a=b/", PERMITTED) },
		{ "escaped percent", "%25/+function_count+x", textError(PERMITTED), false, refusalLine("count", "%/", PERMITTED) },
		{ "UTF-8 bytes", "caf%C3%A9/+function_count+x", textError(PERMITTED), false, refusalLine("count", "caf\\xc3\\xa9/", PERMITTED) },
		{ "UTF-8 bytes, lower case", "caf%c3%a9/+function_count+x", textError(PERMITTED), false, refusalLine("count", "caf\\xc3\\xa9/", PERMITTED) },
		{ "byte 0xFF", "%41%ff/+function_count+x", textError(PERMITTED), false, refusalLine("count", "A\\xff/", PERMITTED) },
		{ "escape counted as its byte", "data/+function_isbest+%41+%42+%43", text("999\n"), false, "" },
		// Empty words, as a "+" at either end or two together give them.
		{ "empty words", "data/+function_isbest++x+", text("999\n"), false, "" },
		{ "empty first word", "+function_count+x", textError(NOT_PERMITTED), false, refusalLine("count", "", NOT_PERMITTED) },
		// Escapes cut short or not hexadecimal stay as they stand.
		{ "cut short before a slash", "p%4/+function_count+x", textError(PERMITTED), false, refusalLine("count", "p%4/", PERMITTED) },
		{ "percent before a slash", "%/+function_count+x", textError(PERMITTED), false, refusalLine("count", "%/", PERMITTED) },
		{ "not hexadecimal", "q%zz/+function_count+x", textError(PERMITTED), false, refusalLine("count", "q%zz/", PERMITTED) },
		{ "one digit, not hexadecimal", "q%z%7A/+function_count+x", textError(PERMITTED), false, refusalLine("count", "q%zz/", PERMITTED) },
		{ "percent at the end of a word", "data/+function_count%+x", textError(DONT_KNOW), false, refusalLine("none", "data/", DONT_KNOW) },
		{ "cut short at the end of a word", "data/+function_count%4+x", textError(DONT_KNOW), false, refusalLine("none", "data/", DONT_KNOW) },
		{ "percent at the end of the query", "data/+function_isbest+x+x+%", text("999\n"), false, "" },
		{ "cut short at the end of the query", "data/+function_isbest+x+x+%4", text("999\n"), false, "" },
		{ "percent alone", "%", page("<br>Error!<br>\n" + NOT_PERMITTED + "\n"), false, refusalLine("page", "%", NOT_PERMITTED) },
		// A zero byte ends its word; the words after it are whole.
		{ "zero byte ends the data directory", "data/%00junk+function_count+x", text("ok\n"), true, "" },
		{ "zero byte ends the function name", "data/+function_count%00junk+x", text("ok\n"), true, "" },
		{ "zero bytes as empty words", "data/+function_isbest+%00+%00x+%00", text("999\n"), false, "" },
		{ "zero byte alone", "%00", page("<br>Error!<br>\n" + NOT_PERMITTED + "\n"), false, refusalLine("page", "", NOT_PERMITTED) },
	};
	for (const QueryCase &c : cases) {
		// A new site for each case keeps the count at 0 or 1 and lets the page cases expect "zero
		// 0" and "one 0" whatever ran before.
		Site site(settings());
		writePages(site);
		// The argument list is empty, so the words can come only from the environment.
		Result result = site.run({}, "", withEnv({ "QUERY_STRING=" + c.query }));
		EXPECT_EQ(result.out, c.out) << c.label;
		// A refused request also ends with status 0; the refusal shows only in the answer and in
		// the log.
		EXPECT_EQ(result.status, 0) << c.label;
		EXPECT_EQ(plays(site), c.counted ? 1 : 0) << c.label;
		// The log writes bytes beyond ASCII as a backslash, "x" and two hexadecimal digits, which
		// is why the table spells them with a doubled backslash.
		expectLog(result.err, c.log, c.label);
	}
}

// The query carries only the directory and the function name, while the game itself arrives on
// standard input, so both must reach the same request.
TEST(QueryString, RegistrationBodyComesWithTheQuery)
{
	Site site;
	Form f;
	f.levelTag = 2;
	f.score = 77;
	f.name = "Zoe";
	Result result = site.run({}, body(f), withEnv({ "QUERY_STRING=data/+function_register+x" }));
	EXPECT_EQ(result.out, text("ok\n"));
	// Level tag 2 has its record in slot 2 of the best table. c_str() ends the name at its first
	// zero byte, so bytes behind it in the fixed-size field do not count.
	EXPECT_EQ(slot(site.read("data/theBest.ini"), 0, 2).name.c_str(), std::string("Zoe"));
}

// There is no field for a counted play, since no case may count one. The queries that name
// function_count would raise the count if the program used them.
struct UnchangedCase {
	const char *label;
	// An empty list means no arguments, whereas { "" } is one argument that is empty, and that is
	// enough for the query to be ignored.
	std::vector<std::string> args;
	std::vector<std::string> env;
	std::string out;
};

TEST(QueryString, ArgumentsOrNoUsableQueryLeaveTheRequestAsItIs)
{
	// The case "no QUERY_STRING" sets nothing and relies on the variable being absent here.
	ASSERT_EQ(getenv("QUERY_STRING"), nullptr);
	const std::string missing = errorPage("Missing parameter");
	// A literal "=" anywhere makes the query unusable, even behind a complete count request. The
	// check concerns the raw text: the escaped "a%3Db/" of the test above is accepted and decoded
	// to "a=b/".
	const UnchangedCase cases[] = {
		{ "arguments win", { "data/", "function_isbest", "x", "x", "x" }, { "QUERY_STRING=data/+function_count+x" },
		  text("999\n") },
		{ "one argument wins", { "data/" }, { "QUERY_STRING=data/+function_count+x" }, page("zero 0\n") },
		{ "an empty argument wins", { "" }, { "QUERY_STRING=data/+function_count+x" },
		  page("<br>Error!<br>\n" + NOT_PERMITTED + "\n") },
		{ "no QUERY_STRING", {}, {}, missing },
		{ "empty QUERY_STRING", {}, { "QUERY_STRING=" }, missing },
		{ "equals sign", {}, { "QUERY_STRING=data/+function_count+x=1" }, missing },
		{ "name and value", {}, { "QUERY_STRING=dir=data/" }, missing },
		{ "equals sign alone", {}, { "QUERY_STRING==" }, missing },
	};
	for (const UnchangedCase &c : cases) {
		// A FastCGI request has no arguments beside its query.
		if (isFcgi() && !c.args.empty())
			continue;
		Site site;
		writePages(site);
		Result result = site.run(c.args, "", withEnv(c.env));
		EXPECT_EQ(result.out, c.out) << c.label;
		EXPECT_EQ(result.status, 0) << c.label;
		EXPECT_EQ(plays(site), 0) << c.label;
	}
}

std::string repeat(const std::string &piece, int times)
{
	std::string out;
	for (int i = 0; i < times; i++)
		out += piece;
	return out;
}

// Long input must end in the ordinary refusals, whether the length lies in one word, in its
// escapes or in the number of words.
TEST(QueryString, LongQueriesGetTheUsualAnswers)
{
	// A data directory one byte longer than a path leaves room for
	// "Fennor.lockfile" and its terminating zero in 4096 bytes.
	const std::string tooLong(4081, 'd');
	// The long name is permitted so that its request gets as far as the length check: 4081 + 15 +
	// 1 = 4097 bytes, one too many. The 6000-byte name is not listed and is refused as not
	// permitted instead.
	Site site("data_dir=data/\ndata_dir=" + tooLong + "\n");
	writePages(site);
	const std::string thousands = repeat("+x", 5000);
	// The limit applies to decoded bytes: 4081 times "%64" is 12243 bytes of query but the same
	// 4081-byte name. 10000 plus signs make 10001 empty words, too many for a page, while 10000
	// percent signs stay one undecoded word, taken as a page's directory.
	const std::vector<std::pair<std::string, std::string>> cases = {
		{ tooLong + "+function_count+x", textError(PATH_TOO_LONG) },
		{ repeat("%64", 4081) + "+function_count+x", textError(PATH_TOO_LONG) },
		{ std::string(6000, 'd') + "+function_count+x", textError(NOT_PERMITTED) },
		{ std::string(6000, 'd'), page("<br>Error!<br>\n" + NOT_PERMITTED + "\n") },
		{ "data/+function_count" + thousands, textError(WRONG_ARGS_COUNT) },
		{ "data/+function_register" + thousands, textError(WRONG_ARGS_REGISTER) },
		{ "data/+function_isbest" + thousands, textError(WRONG_ARGS_BEST) },
		{ "data/" + thousands, textError(DONT_KNOW) },
		{ repeat("+", 10000), textError(DONT_KNOW) },
		{ repeat("%", 10000), page("<br>Error!<br>\n" + NOT_PERMITTED + "\n") },
	};
	for (const auto &c : cases) {
		Result result = site.run({}, "", withEnv({ "QUERY_STRING=" + c.first }));
		// The start of the query serves as the label, cut to 40 bytes to keep failure messages
		// readable.
		EXPECT_EQ(result.out, c.second) << c.first.substr(0, 40);
		EXPECT_EQ(result.status, 0) << c.first.substr(0, 40);
	}
	// All cases share one site, so this single check covers each of them: no refused count request
	// left a play behind.
	EXPECT_EQ(plays(site), 0);
}

} // namespace
