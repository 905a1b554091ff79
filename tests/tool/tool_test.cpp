// The companion tool from outside: it runs as a separate process beside a
// test installation of the program ("--tool PATH" names the tool, "--exe
// PATH" the program), and its bodies are fed to the program itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dataDirectory.h"
#include "json.h"
#include "pages.h"
#include "records.h"
#include "requests.h"
#include "site.h"
#include "tool.h"

namespace {

// The SHA-256 of text in hex, from the system's sha256sum.
std::string sha256sum(const std::string &text)
{
	// The text goes into the shell command between single quotes, so it may hold none itself. The
	// quotes keep its spaces, and printf %s adds no line feed that would change the digest.
	std::string command = "printf %s '" + text + "' | sha256sum";
	FILE *pipe = popen(command.c_str(), "r");
	if (pipe == nullptr)
		throw std::runtime_error("popen failed");
	char line[256] = "";
	// When nothing could be read the result is an empty string, and the comparison in the calling
	// test fails.
	if (fgets(line, sizeof line, pipe) == nullptr)
		line[0] = '\0';
	pclose(pipe);
	// sha256sum prints 64 hex digits and then the file name, "-" for standard input. Only the
	// digits are kept.
	return std::string(line).substr(0, 64);
}

// --- Installations ---------------------------------------------------------

// A registration body made by the tool in site's folder, whose token file
// holds token.
std::string makeBody(const Site &site, int level, int tag, int score, const std::string &name,
		     const std::string &message, const std::string &token = TEST_TOKEN)
{
	// The token file is written anew on each call, so calls with different tokens can share a
	// site.
	site.write("token", token);
	Result result = runTool(site.root, { "body", "--token-file", "token", "--level", std::to_string(level), "--tag",
					     std::to_string(tag), "--score", std::to_string(score), "--name", name,
					     "--message", message });
	// EXPECT, because the ASSERT macros return without a value and so work only in functions
	// returning void. After a failure the caller still gets whatever the tool printed.
	EXPECT_EQ(result.status, 0) << result.err;
	return result.out;
}

// Registers a game through the program with a body made by the tool.
void registerGame(const Site &site, int level, int tag, int score, const std::string &name,
		  const std::string &message = "")
{
	Result result = site.run(REGISTER, makeBody(site, level, tag, score, name, message));
	// A failed ASSERT leaves this helper only; the calling test goes on.
	ASSERT_EQ(result.out, okAnswer()) << name;
}

Json dumpJson(const Site &site)
{
	// The tool runs in the site's root, so the relative data/ is the site's own data directory,
	// the same one the program is set to.
	Result result = runTool(site.root, { "dump", "data/", "--json" });
	EXPECT_EQ(result.status, 0) << result.err;
	return parseJson(result.out);
}

// --- body ------------------------------------------------------------------

TEST(Body, BytesFollowTheRecordForm)
{
	// Texts of exactly the field sizes, 200 and 500 bytes, leave no room for a closing zero byte
	// and must be taken whole.
	const std::string longName(200, 'n'), longMessage(500, 'm');
	const struct {
		const char *label;
		std::string tokenFile;
		int level, tag, score;
		std::string name, message;
		// False leaves the option out altogether; the field must then be all zero, as with an
		// empty message.
		bool withMessage;
		// The first record byte is level + 4 * tag, so level 1 with tag 1 gives 5. The score
		// follows low byte first: 300 is 0x012c, stored as 2c 01.
		unsigned char levelTag, scoreLow, scoreHigh;
	} cases[] = {
		{ "level 1 tag 1", "FennorTestToken!", 1, 1, 300, "Ann", "hello", true, 0x05, 0x2c, 0x01 },
		{ "token line", "FennorTestToken!\n", 3, 1, 65535, "Bob", "", true, 0x07, 0xff, 0xff },
		{ "token CR LF", "FennorTestToken!\r\n", 0, 0, 0, "", "", false, 0x00, 0x00, 0x00 },
		{ "no message", "0123456789abcdef", 2, 0, 26, "Cy", "", false, 0x02, 0x1a, 0x00 },
		{ "full texts", "FennorTestToken!", 3, 0, 256, longName, longMessage, true, 0x03, 0x00, 0x01 },
		{ "any bytes", "FennorTestToken!", 1, 0, 1, "\xe5\xbc\xa0<b>\r\n", "\t\"\\\x7f", true, 0x01, 0x01, 0x00 },
	};
	for (const auto &c : cases) {
		Site site;
		site.write("token", c.tokenFile);
		// The options come in another order than in makeBody, so their order must not matter.
		std::vector<std::string> args = { "body",  "--name",  c.name, "--score", std::to_string(c.score),
						  "--tag", std::to_string(c.tag), "--level", std::to_string(c.level),
						  "--token-file", "token" };
		if (c.withMessage)
			args.insert(args.end(), { "--message", c.message });
		Result result = runTool(site.root, args);
		ASSERT_EQ(result.status, 0) << c.label << ": " << result.err;
		EXPECT_EQ(result.err, "") << c.label;
		const std::string &b = result.out;
		// 16 token bytes and a record of 710: 10 bytes of numbers, 200 of name and 500 of message.
		// ASSERT, because the slices below rely on this length.
		ASSERT_EQ(b.size(), 726u) << c.label;
		// Cutting the file's text to 16 bytes drops its line feed or CR LF, which must not reach
		// the body.
		EXPECT_EQ(b.substr(0, 16), c.tokenFile.substr(0, 16)) << c.label;
		// Offsets in the record: 0 level and tag, 1-2 score, 3-9 date and time, 10-209 name,
		// 210-709 message. The date is all zero but for the day, which counts from 1.
		std::string record = b.substr(16);
		EXPECT_EQ((unsigned char)record[0], c.levelTag) << c.label;
		EXPECT_EQ((unsigned char)record[1], c.scoreLow) << c.label;
		EXPECT_EQ((unsigned char)record[2], c.scoreHigh) << c.label;
		// year, month, day, weekday, hour, minute: the server stamps them.
		EXPECT_EQ(record.substr(3, 7), std::string("\0\0\0\1\0\0\0", 7)) << c.label;
		EXPECT_EQ(record.substr(10, c.name.size()), c.name) << c.label;
		// The rest of the field must be zero bytes. For the 200-byte name that rest is empty and
		// the comparison holds trivially.
		EXPECT_EQ(record.substr(10 + c.name.size(), 200 - c.name.size()), std::string(200 - c.name.size(), '\0'))
			<< c.label;
		std::string message = c.withMessage ? c.message : "";
		EXPECT_EQ(record.substr(210, message.size()), message) << c.label;
		// With the 500-byte message this starts at 710, the very end of the record, where substr
		// still returns an empty string instead of throwing.
		EXPECT_EQ(record.substr(210 + message.size()), std::string(500 - message.size(), '\0')) << c.label;
	}
}

TEST(Body, RefusesBadInput)
{
	// Options and values alternate, options at even indexes. The helpers below step by two and
	// rely on that, and each row starts from this list so that it carries one mistake.
	const std::vector<std::string> good = { "--token-file", "token", "--level", "1", "--tag", "0",
						"--score", "300", "--name", "Ann", "--message", "hi" };
	// good with the value of option replaced.
	auto with = [&](const std::string &option, const std::string &value) {
		// An option that is not in good changes nothing here, so a misspelt name would give
		// arguments the tool accepts and the row would fail.
		std::vector<std::string> args = good;
		for (size_t i = 0; i < args.size(); i += 2)
			if (args[i] == option)
				args[i + 1] = value;
		return args;
	};
	// good without option and its value.
	auto without = [&](const std::string &option) {
		std::vector<std::string> args;
		for (size_t i = 0; i < good.size(); i += 2)
			if (good[i] != option)
				args.insert(args.end(), { good[i], good[i + 1] });
		return args;
	};
	// args is taken by value, so the words are appended to a copy and good stays as it is for the
	// next row.
	auto plus = [&](std::vector<std::string> args, const std::vector<std::string> &more) {
		args.insert(args.end(), more.begin(), more.end());
		return args;
	};
	// The limits are tried one step beyond: level 4, score 65536, name 201 bytes, message 501,
	// token 15 and 17. The huge score does not fit even 64 bits, so a parser that wraps or clips
	// would show. The token with a zero byte has the right length of 16, given explicitly because
	// a plain literal would end at the zero.
	const struct {
		const char *label;
		std::vector<std::string> args;
		std::string tokenFile;
	} cases[] = {
		{ "level 4", with("--level", "4"), TEST_TOKEN },
		{ "level -1", with("--level", "-1"), TEST_TOKEN },
		{ "level 1x", with("--level", "1x"), TEST_TOKEN },
		{ "level empty", with("--level", ""), TEST_TOKEN },
		{ "tag 2", with("--tag", "2"), TEST_TOKEN },
		{ "tag 0x1", with("--tag", "0x1"), TEST_TOKEN },
		{ "score 65536", with("--score", "65536"), TEST_TOKEN },
		{ "score huge", with("--score", "99999999999999999999"), TEST_TOKEN },
		{ "score -1", with("--score", "-1"), TEST_TOKEN },
		{ "score +1", with("--score", "+1"), TEST_TOKEN },
		{ "score blank", with("--score", " 1"), TEST_TOKEN },
		{ "score 1e3", with("--score", "1e3"), TEST_TOKEN },
		{ "name 201 bytes", with("--name", std::string(201, 'n')), TEST_TOKEN },
		{ "message 501 bytes", with("--message", std::string(501, 'm')), TEST_TOKEN },
		{ "token 15 bytes", good, "FennorTestToken" },
		{ "token 17 bytes", good, "FennorTestToken!!" },
		{ "token two line feeds", good, "FennorTestToken!\n\n" },
		{ "token empty", good, "" },
		{ "token zero byte", good, std::string("Fennor\0TestToken", 16) },
		{ "token file missing", with("--token-file", "nowhere"), TEST_TOKEN },
		{ "no token file", without("--token-file"), TEST_TOKEN },
		{ "no level", without("--level"), TEST_TOKEN },
		{ "no tag", without("--tag"), TEST_TOKEN },
		{ "no score", without("--score"), TEST_TOKEN },
		{ "no name", without("--name"), TEST_TOKEN },
		{ "unknown option", plus(good, { "--colour", "red" }), TEST_TOKEN },
		{ "stray word", plus(good, { "extra" }), TEST_TOKEN },
		{ "option twice", plus(good, { "--level", "2" }), TEST_TOKEN },
		{ "option without value", plus(without("--message"), { "--message" }), TEST_TOKEN },
	};
	for (const auto &c : cases) {
		Site site;
		site.write("token", c.tokenFile);
		std::vector<std::string> args = { "body" };
		args.insert(args.end(), c.args.begin(), c.args.end());
		expectRefused(runTool(site.root, args), c.label);
	}
}

// The body is accepted by the program, and the game shows in the dump: in
// its slot of both best tables and newest first in its level's ring.
TEST(Body, TheProgramRegistersItAndDumpShowsIt)
{
	// The tool reads the token from its input here. Its output is a complete settings line, so it
	// can be joined to the configuration as it stands.
	Result hash = runTool(".", { "hash-token" }, "0123456789abcdef\n");
	ASSERT_EQ(hash.status, 0);
	Site site("data_dir=data/\n" + hash.out);
	// The program stamps the games by its own clock. Taking the time before and after gives a span
	// that still holds when the minute changes in between.
	Clock before = localNow();
	// The token must be passed, as this site's settings know only its digest and not that of the
	// default token. The second body reads it from a file ending in a line feed and must be taken
	// just the same.
	Result first = site.run(REGISTER, makeBody(site, 1, 1, 300, "Ann", "hello", "0123456789abcdef"));
	Result second = site.run(REGISTER, makeBody(site, 1, 0, 200, "Bob", "", "0123456789abcdef\n"));
	Clock after = localNow();
	const std::string ok = okAnswer();
	ASSERT_EQ(first.out, ok);
	ASSERT_EQ(second.out, ok);

	Json dump = dumpJson(site);
	EXPECT_EQ(dump["dataDir"].text, "data/");
	for (const char *table : { "theBest", "bestToday" }) {
		const Json &slots = dump[table]["slots"];
		ASSERT_EQ(slots.items.size(), 8u) << table;
		for (int k = 0; k < 8; k++) {
			const Json &r = slots[k];
			EXPECT_EQ(r["slot"].number, k + 1);
			// The index k is level + 4 * tag: Bob with level 1 and tag 0 is at 1, Ann with level 1
			// and tag 1 at 5. The other six slots are empty.
			EXPECT_EQ(r["empty"].boolean, k != 1 && k != 5) << table << " " << k;
			// The stamp is checked in empty slots too, since they carry the time at which the
			// table was made.
			Form stamped;
			stamped.year = (int)r["year"].number;
			stamped.month = (int)r["month"].number;
			stamped.day = (int)r["day"].number;
			stamped.weekDay = (int)r["weekDay"].number;
			stamped.hour = (int)r["hour"].number;
			stamped.minute = (int)r["minute"].number;
			EXPECT_TRUE(stampedAt(stamped, before, after)) << table << " " << k;
		}
		EXPECT_EQ(slots[5]["levelTag"].number, 5);
		EXPECT_EQ(slots[5]["level"].number, 1);
		EXPECT_EQ(slots[5]["tag"].number, 1);
		EXPECT_EQ(slots[5]["score"].number, 300);
		EXPECT_EQ(slots[5]["name"].text, "Ann");
		EXPECT_EQ(slots[5]["message"].text, "hello");
		EXPECT_EQ(slots[1]["score"].number, 200);
		EXPECT_EQ(slots[1]["name"].text, "Bob");
		// An empty slot shows null for its level, not the number of its place.
		EXPECT_TRUE(slots[0]["level"].isNull());
	}
	const Json &list = dump["lastWinner"];
	EXPECT_EQ(list["size"].number, LIST_SIZE);
	// A registration moves its level's position on by one and stores the game there. Two games
	// take level 1 from 0 to 2, and the other levels stay at 0.
	const std::vector<int> positions = { 0, 2, 0, 0 };
	for (int level = 0; level < 4; level++) {
		EXPECT_EQ(list["positions"][level].number, positions[level]);
		EXPECT_EQ(list["levels"][level]["records"].items.size(), level == 1 ? 2u : 0u) << level;
	}
	// Level 1 occupies slots 100 to 199 of the list, so positions 1 and 2 are slots 101 and 102.
	// Position 0 was passed over and is still empty, which ends the walk.
	const Json &ring = list["levels"][1]["records"];
	EXPECT_EQ(ring[0]["name"].text, "Bob");
	EXPECT_EQ(ring[0]["position"].number, 2);
	EXPECT_EQ(ring[0]["slot"].number, 102);
	EXPECT_EQ(ring[1]["name"].text, "Ann");
	EXPECT_EQ(ring[1]["slot"].number, 101);
	// Registering games creates no counter file.
	EXPECT_FALSE(dump["counter"]["present"].boolean);
}

// --- dump ------------------------------------------------------------------

TEST(Dump, ReportsMissingFilesAsAbsent)
{
	Site site;
	Json dump = dumpJson(site);
	for (const char *file : { "theBest", "bestToday", "lastWinner", "counter" }) {
		EXPECT_FALSE(dump[file]["present"].boolean) << file;
		// An absent file has "present" as its only member, so no made-up sizes or values appear
		// beside it.
		EXPECT_EQ(dump[file].members.size(), 1u) << file;
	}
	Result text = runTool(site.root, { "dump", "data/" });
	EXPECT_EQ(text.status, 0);
	for (const char *file : { BEST_TABLE_NAME, TODAY_TABLE_NAME, LIST_NAME, COUNTER_NAME })
		EXPECT_NE(text.out.find(std::string(file) + ": absent\n"), std::string::npos) << file;
}

TEST(Dump, RefusesAnUnusableDataDirectoryOrArguments)
{
	Site site;
	site.write("plain", "a file, not a directory");
	const struct {
		const char *label;
		std::vector<std::string> args;
	} cases[] = {
		{ "missing directory", { "dump", "nowhere/" } },
		{ "missing directory, JSON", { "dump", "nowhere/", "--json" } },
		{ "a file as directory", { "dump", "plain/" } },
		{ "no directory", { "dump" } },
		{ "two directories", { "dump", "data/", "data/" } },
		{ "unknown option", { "dump", "data/", "--xml" } },
	};
	for (const auto &c : cases)
		expectRefused(runTool(site.root, c.args), c.label);
}

// Each level's ring newest first: back from the position byte, past position
// 0 to 99, up to the first empty record or the whole ring.
TEST(Dump, WalksEachRingNewestFirst)
{
	// The key is the slot in the whole list, level * 100 + position.
	std::map<int, Form> records;
	// In the order the walk must give them: from position 2 back to 0, on to 99 and 98, stopping
	// at the empty 97.
	const std::vector<int> level0 = { 2, 1, 0, 99, 98 };
	// Even positions get tag 0 and odd ones tag 1, through levelTag 0 or 4, both of level 0. The
	// check of the tags below uses the same parity.
	for (int position : level0)
		records[position] = game(position % 2 == 0 ? 0 : 4, position, "p" + std::to_string(position));
	// Position 0 is empty, so the walk ends at once and must never reach this game at 50.
	records[100 + 50] = game(1, 7, "after an empty one"); // level 1 starts empty at 0
	// A ring without an empty record: the walk has to stop after 100 steps by itself. Score and
	// position are equal here, so the scores show the order.
	for (int position = 0; position < 100; position++)
		records[300 + position] = game(3, position, "q" + std::to_string(position));
	records[200 + 5] = game(2, 9, "behind a corrupt position");
	Site site;
	// One position byte for each level, in octal: 2, 0, 250 and 33. The explicit length is needed
	// because the second byte is zero.
	site.write("data/lastWinner.ini", listFile(std::string("\2\0\372\41", 4), records));

	Json list = dumpJson(site)["lastWinner"];
	const Json &levels = list["levels"];
	ASSERT_EQ(levels.items.size(), 4u);
	ASSERT_EQ(levels[0]["records"].items.size(), level0.size());
	for (size_t i = 0; i < level0.size(); i++) {
		EXPECT_EQ(levels[0]["records"][i]["position"].number, level0[i]);
		EXPECT_EQ(levels[0]["records"][i]["name"].text, records[level0[i]].name);
		EXPECT_EQ(levels[0]["records"][i]["tag"].number, level0[i] % 2);
	}
	EXPECT_EQ(levels[1]["records"].items.size(), 0u);
	// The bad position is reported as stored, but its ring is null rather than empty, as there is
	// no place to start walking from.
	EXPECT_EQ(levels[2]["position"].number, 250);
	EXPECT_TRUE(levels[2]["records"].isNull());
	ASSERT_EQ(levels[3]["records"].items.size(), 100u);
	// Scores run from 33 down to 0 and then from 99 down to 34: i = 33 gives 0, i = 34 gives 99.
	// The added 100 keeps the left side of % from going negative.
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(levels[3]["records"][i]["score"].number, (33 - i + 100) % 100) << i;

	// The text form must follow the same walk, so it shows p99 from beyond the wrap and neither of
	// the two unreachable games.
	Result text = runTool(site.root, { "dump", "data/" });
	EXPECT_NE(text.out.find("position bytes 2 0 250 33\n"), std::string::npos) << text.out;
	EXPECT_NE(text.out.find("\"p99\""), std::string::npos);
	EXPECT_EQ(text.out.find("behind a corrupt position"), std::string::npos);
	EXPECT_EQ(text.out.find("after an empty one"), std::string::npos);
}

// A best slot has the number its aliases give it, 1 to 8 (levelTag + 1), in
// the text and in the JSON: the game that %Replace%B1S0 names on a page is
// the one dump shows in slot S.
TEST(Dump, NumbersBestSlotsAsTheAliasesDo)
{
	Site site;
	// The low two bits are the level and the next one the tag, so 6 is level 2 with tag 1. Each of
	// the eight games gets a slot of its own and is named after it.
	for (int levelTag = 0; levelTag < 8; levelTag++)
		registerGame(site, levelTag & 3, levelTag >> 2, 10 + levelTag, "g" + std::to_string(levelTag));
	std::string aliases;
	// The brackets mark where each replacement starts and ends, so the names can be cut out of the
	// page again.
	for (int slot = 1; slot <= 8; slot++)
		aliases += "[%Replace%B1" + std::to_string(slot) + "9]";
	std::string shown = page(site, aliases + "\n");
	Result text = runTool(site.root, { "dump", "data/" });
	ASSERT_EQ(text.status, 0) << text.err;
	// Only the part from the table's name to the next blank line is searched, because today's
	// table holds the same games and could satisfy the check instead.
	std::string best = text.out.substr(0, text.out.find("\n\n", text.out.find(BEST_TABLE_NAME)));
	Json slots = dumpJson(site)["theBest"]["slots"];
	for (int slot = 1; slot <= 8; slot++) {
		std::string name;
		// Finds the next name on the page. From "[g0][g1]" it takes g0, and the erase below drops
		// everything through its bracket, leaving "[g1]" for the next slot.
		size_t at = shown.find("[" + std::string(1, 'g'));
		ASSERT_NE(at, std::string::npos) << shown;
		name = shown.substr(at + 1, shown.find(']', at) - at - 1);
		shown.erase(0, shown.find(']', at) + 1);
		EXPECT_EQ(name, "g" + std::to_string(slot - 1));
		char row[16];
		// The line feed ties the number to the start of a row. Slot 1 gives a line feed, five
		// spaces, the 1 and one more space, so digits elsewhere in a row do not match.
		snprintf(row, sizeof row, "\n  %4d ", slot);
		size_t line = best.find(row);
		ASSERT_NE(line, std::string::npos) << slot << "\n" << best;
		// line is the offset of the line feed in front of the row, so the search for the row's end
		// starts one later; otherwise it would find that same line feed.
		EXPECT_NE(best.substr(line, best.find('\n', line + 1) - line).find("\"" + name + "\""), std::string::npos)
			<< slot << "\n" << best;
		EXPECT_EQ(slots[slot - 1]["slot"].number, slot);
		EXPECT_EQ(slots[slot - 1]["name"].text, name) << slot;
	}
}

// Texts end at their first zero byte; every other byte comes back from the
// JSON string, one character per byte.
TEST(Dump, TextsSurviveTheJsonLossless)
{
	// The 255 nonzero bytes do not fit one name field of 200, so two rows share them, 200 and 55.
	std::string everyByte;
	for (int b = 1; b < 256; b++)
		everyByte += (char)b;
	const struct {
		const char *label;
		std::string stored, shown;
	} cases[] = {
		{ "plain", "Ann", "Ann" },
		{ "quotes and backslashes", "a\"b\\c/", "a\"b\\c/" },
		{ "every nonzero byte", everyByte.substr(0, 200), everyByte.substr(0, 200) },
		{ "the rest of them", everyByte.substr(200), everyByte.substr(200) },
		{ "up to the zero byte", std::string("ab\0cd", 5), "ab" },
		{ "a field without zero byte", std::string(200, '\xff'), std::string(200, '\xff') },
	};
	for (const auto &c : cases) {
		Form f = game(2, 5, c.stored);
		// A stored text of 200 bytes makes this exactly 500, a full message field without a zero
		// byte. With the zero inside "ab" and "cd", the message must end at "ab" and none of the x
		// bytes may show.
		f.message = c.stored + std::string(300, 'x');
		std::string table;
		// The game has levelTag 2 and so belongs in slot 2. The others are filled with empty
		// records to give the table its full size.
		for (int k = 0; k < 8; k++)
			table += encode(k == 2 ? f : emptyAt(localNow()));
		Site site;
		site.write("data/theBest.ini", table);
		Json slot = dumpJson(site)["theBest"]["slots"][2];
		EXPECT_EQ(slot["name"].text, c.shown) << c.label;
		// Without a zero byte find returns npos, and substr then takes the whole message.
		std::string message = f.message.substr(0, f.message.find('\0'));
		EXPECT_EQ(slot["message"].text, message) << c.label;
	}
}

TEST(Dump, ShowsTheCounterAsTheProgramReadsIt)
{
	// Values are read as atoi reads them: "12abc" is 12, "xyz" is 0, " 7" is 7. Lines after the
	// eighth are left out of the count, while a last line without its line feed is counted.
	const struct {
		const char *label;
		std::string file;
		int lines;
		std::vector<long long> values;
	} cases[] = {
		{ "as written", "998\n57\n125\n11\n31\n23\n59\n3\n", 8, { 998, 57, 125, 11, 31, 23, 59, 3 } },
		{ "with a tail", "999\n1\n126\n0\n1\n0\n0\n4\n59\n3\n", 8, { 999, 1, 126, 0, 1, 0, 0, 4 } },
		{ "atoi lines", "12abc\nxyz\n 7\n-3\n1\n2\n3\n4", 8, { 12, 0, 7, -3, 1, 2, 3, 4 } },
		{ "short", "5\n6\n", 2, { 5, 6 } },
	};
	// In the order of the lines in the file; the weekday comes last, after the minute.
	const char *keys[] = { "total", "today", "year", "month", "day", "hour", "minute", "weekDay" };
	for (const auto &c : cases) {
		Site site;
		site.write("data/counter.ini", c.file);
		Json counter = dumpJson(site)["counter"];
		EXPECT_TRUE(counter["present"].boolean) << c.label;
		// The size is that of the whole file, tail included, though only eight lines are counted.
		EXPECT_EQ(counter["size"].number, (long long)c.file.size()) << c.label;
		EXPECT_EQ(counter["lines"].number, c.lines) << c.label;
		// The short row has just two values, so c.values may be indexed only below c.lines. Keys
		// without a line must be null, not 0.
		for (int i = 0; i < 8; i++) {
			if (i < c.lines)
				EXPECT_EQ(counter[keys[i]].number, c.values[i]) << c.label << " " << keys[i];
			else
				EXPECT_TRUE(counter[keys[i]].isNull()) << c.label << " " << keys[i];
		}
	}
}

// dump and check read under the program's lock: they wait while a request
// holds it.
TEST(Dump, WaitsForTheDataDirectoryLock)
{
	for (const char *command : { "dump", "check" }) {
		Site site;
		// A new site may have no lock file yet, hence O_CREAT. Reading is enough, since flock does
		// not ask for write access.
		int fd = open(site.path("data/Fennor.lockfile").c_str(), O_RDONLY | O_CREAT, 0400);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(flock(fd, LOCK_EX), 0);
		Running tool = start(toolCommand(site.root, { command, "data/" }));
		// Time for the tool to start and reach the lock. One that did not wait would have finished
		// by then.
		usleep(300000);
		EXPECT_FALSE(tool.exited()) << command;
		// Unlocking explicitly frees the lock even if the child inherited the descriptor; closing
		// it here alone would not, as flock belongs to the shared open file.
		flock(fd, LOCK_UN);
		close(fd);
		Result result = tool.finish();
		EXPECT_EQ(result.status, 0) << command << ": " << result.err;
	}
}

// --- check -----------------------------------------------------------------

// A data directory as the program leaves it: games of several levels and
// both tags, and a count.
void populate(const Site &site)
{
	// The faults planted below rely on these games: Bob fills best slot 5 (level 1, tag 1) and Di
	// slot 3 (level 3, tag 0). The scores include 1 and the highest, 65535.
	registerGame(site, 0, 0, 40, "Ann", "first");
	registerGame(site, 1, 1, 300, "Bob", "second");
	registerGame(site, 3, 1, 65535, "Cy", "");
	registerGame(site, 3, 0, 1, "Di", "last");
	// The count creates the counter file, which the registrations alone leave absent.
	ASSERT_EQ(site.run(COUNT).status, 0);
}

TEST(Check, AcceptsWhatTheProgramWrites)
{
	const struct {
		const char *label;
		std::function<void(const Site &)> setUp;
	} cases[] = {
		{ "no files yet", [](const Site &) {} },
		{ "registrations and a count", populate },
		{ "a page's fresh counter", [](const Site &s) { s.write("data/counter.ini", "0\n0\n0\n0\n0\n0\n0\n0\n"); } },
		{ "a counter with a tail",
		  [](const Site &s) { s.write("data/counter.ini", "999\n1\n126\n0\n1\n0\n0\n4\n59\n3\n"); } },
		{ "a wrapped ring",
		  [](const Site &s) {
			  // Level 2 owns slots 200 to 299. All are filled with levelTag 2 or 6, both of level
			  // 2, and the position byte is 99, octal 143, so the ring is full and at its last
			  // place.
			  std::map<int, Form> records;
			  for (int slot = 0; slot < 100; slot++)
				  records[200 + slot] = game(slot % 2 ? 2 : 6, slot, "w");
			  s.write("data/lastWinner.ini", listFile(std::string("\0\0\143\0", 4), records));
		  } },
	};
	for (const auto &c : cases) {
		Site site;
		c.setUp(site);
		Result result = runTool(site.root, { "check", "data/" });
		EXPECT_EQ(result.status, 0) << c.label << ": " << result.out << result.err;
		// The output is compared whole, so one stray finding or note fails the case.
		EXPECT_EQ(result.out, "ok\n") << c.label;
	}
}

TEST(Check, FindsEachPlantedFault)
{
	// Sizes come from the 710-byte record: a table is 8 * 710 = 5680 and the list 4 + 400 * 710 =
	// 284004, so five records give 3550. The patched bytes are octal: 372 is 250, 14 is 12, 30 is
	// 24 and 74 is 60. LevelTag 8 in slot 1 has the low bits of level 0, so only its tag is out of
	// range.
	const struct {
		const char *label;
		std::string file;
		// Changes one thing in a directory filled by populate. In a record the offsets are 0 for
		// the levelTag, 5 month, 6 day, 7 weekday, 8 hour and 9 minute.
		std::function<void(const Site &)> plant;
		// The whole line expected, without its line feed. Slots count from 0 here, whereas dump
		// numbers the best slots from 1.
		std::string finding;
	} cases[] = {
		{ "corrupt position byte", LIST_NAME,
		  [](const Site &s) { patch(s, LIST_NAME, 2, "\372"); },
		  "lastWinner.ini: position byte 2 is 250, expected 0-99" },
		{ "wrong levelTag in a best slot", BEST_TABLE_NAME,
		  [](const Site &s) { patch(s, BEST_TABLE_NAME, 3 * FORM_SIZE, "\5"); },
		  "theBest.ini: slot 3 holds levelTag 5" },
		{ "short table", TODAY_TABLE_NAME,
		  [](const Site &s) { s.write("data/bestToday.ini", s.read("data/bestToday.ini").substr(0, 5 * FORM_SIZE)); },
		  "bestToday.ini: 3550 bytes, expected 5680" },
		{ "long list", LIST_NAME,
		  [](const Site &s) { s.write("data/lastWinner.ini", s.read("data/lastWinner.ini") + "x"); },
		  "lastWinner.ini: 284005 bytes, expected 284004" },
		{ "game of another level in a ring", LIST_NAME,
		  [](const Site &s) { patch(s, LIST_NAME, oracle::LIST_BASE + 205 * FORM_SIZE, "\1"); },
		  "lastWinner.ini: slot 205 (level 2, position 5) holds levelTag 1" },
		{ "tag 2 in a ring", LIST_NAME,
		  [](const Site &s) { patch(s, LIST_NAME, oracle::LIST_BASE + 1 * FORM_SIZE, "\10"); },
		  "lastWinner.ini: slot 1 (level 0, position 1) holds levelTag 8" },
		{ "month 12", BEST_TABLE_NAME, [](const Site &s) { patch(s, BEST_TABLE_NAME, 6 * FORM_SIZE + 5, "\14"); },
		  "theBest.ini: slot 6: month 12 is out of range 0-11" },
		{ "day 0 of an empty today slot", TODAY_TABLE_NAME,
		  [](const Site &s) { patch(s, TODAY_TABLE_NAME, 0 * FORM_SIZE + 6, std::string(1, '\0')); },
		  "bestToday.ini: slot 0: day 0 is out of range 1-31" },
		{ "weekday 7", LIST_NAME,
		  [](const Site &s) { patch(s, LIST_NAME, oracle::LIST_BASE + 399 * FORM_SIZE + 7, "\7"); },
		  "lastWinner.ini: slot 399 (level 3, position 99): weekday 7 is out of range 0-6" },
		{ "hour 24", BEST_TABLE_NAME, [](const Site &s) { patch(s, BEST_TABLE_NAME, 5 * FORM_SIZE + 8, "\30"); },
		  "theBest.ini: slot 5: hour 24 is out of range 0-23" },
		{ "minute 60", BEST_TABLE_NAME, [](const Site &s) { patch(s, BEST_TABLE_NAME, 5 * FORM_SIZE + 9, "\74"); },
		  "theBest.ini: slot 5: minute 60 is out of range 0-59" },
		{ "counter line with garbage", COUNTER_NAME, [](const Site &s) { s.write("data/counter.ini", "1x\n1\n126\n0\n1\n0\n0\n4\n"); },
		  "counter.ini: line 1 (total) is \"1x\", not a decimal integer as the program writes it" },
		{ "counter with a leading zero", COUNTER_NAME,
		  [](const Site &s) { s.write("data/counter.ini", "01\n0\n0\n0\n0\n0\n0\n0\n"); },
		  "counter.ini: line 1 (total) is \"01\", not a decimal integer as the program writes it" },
		{ "counter with a carriage return", COUNTER_NAME,
		  [](const Site &s) { s.write("data/counter.ini", "1\r\n1\n126\n0\n1\n0\n0\n4\n"); },
		  "counter.ini: line 1 (total) is \"1\\x0d\", not a decimal integer as the program writes it" },
		{ "counter of seven lines", COUNTER_NAME,
		  [](const Site &s) { s.write("data/counter.ini", "1\n1\n126\n0\n1\n0\n0\n"); },
		  "counter.ini: holds 7 lines, expected 8" },
		{ "counter cut in its last line", COUNTER_NAME,
		  [](const Site &s) { s.write("data/counter.ini", "1\n1\n126\n0\n1\n0\n0\n4"); },
		  "counter.ini: line 8 (weekDay) does not end in a line feed" },
		{ "counter weekday 7", COUNTER_NAME,
		  [](const Site &s) { s.write("data/counter.ini", "1\n1\n126\n0\n1\n0\n0\n7\n"); },
		  "counter.ini: weekday 7 is out of range 0-6" },
		{ "counter month 12", COUNTER_NAME,
		  [](const Site &s) { s.write("data/counter.ini", "1\n1\n126\n12\n1\n0\n0\n4\n"); },
		  "counter.ini: month 12 is out of range 0-11" },
		{ "counter day 0 after a count", COUNTER_NAME,
		  [](const Site &s) { s.write("data/counter.ini", "1\n1\n126\n0\n0\n0\n0\n4\n"); },
		  "counter.ini: day 0 is out of range 1-31" },
		{ "counter today above total", COUNTER_NAME,
		  [](const Site &s) { s.write("data/counter.ini", "3\n5\n126\n0\n1\n0\n0\n4\n"); },
		  "counter.ini: today 5 exceeds the total 3" },
	};
	for (const auto &c : cases) {
		Site site;
		populate(site);
		// The directory must pass before the fault is planted, so that the finding below can come
		// from nothing else.
		ASSERT_EQ(runTool(site.root, { "check", "data/" }).out, "ok\n") << c.label;
		c.plant(site);
		Result result = runTool(site.root, { "check", "data/" });
		// Findings give status 1 and go to standard output, so standard error stays empty.
		EXPECT_EQ(result.status, 1) << c.label;
		EXPECT_EQ(result.out, c.finding + "\n") << c.label;
		EXPECT_EQ(result.err, "") << c.label;
	}
}

TEST(Check, FindsEveryFaultOfOneDirectory)
{
	Site site;
	populate(site);
	// Three faults in three files: best slot 3 with a levelTag of slot 5, a position of 100 (octal
	// 144), one past the last, and a counter with a single bad line.
	patch(site, BEST_TABLE_NAME, 3 * 710, "\5");
	patch(site, LIST_NAME, 0, "\144");
	site.write("data/counter.ini", "x\n");
	Result result = runTool(site.root, { "check", "data/" });
	EXPECT_EQ(result.status, 1);
	// The order is fixed: best table, list, counter, and for the counter the number of lines
	// before their contents. A fault in one file does not keep the next from being checked.
	EXPECT_EQ(result.out, "theBest.ini: slot 3 holds levelTag 5\n"
			      "lastWinner.ini: position byte 0 is 100, expected 0-99\n"
			      "counter.ini: holds 1 line, expected 8\n"
			      "counter.ini: line 1 (total) is \"x\", not a decimal integer as the program writes it\n");
}

TEST(Check, RefusesAnUnusableDataDirectoryOrArguments)
{
	Site site;
	const std::vector<std::vector<std::string>> cases = {
		{ "check", "nowhere/" }, { "check" }, { "check", "data/", "data/" }, { "check", "--json" },
	};
	// The last word serves as the label, which for the bare command is "check" itself.
	for (const auto &args : cases)
		expectRefused(runTool(site.root, args), args.back());
}

// --- hash-token and usage --------------------------------------------------

TEST(HashToken, PrintsTheSettingsLineOfTheDigest)
{
	// Only one line ending is taken off. Spaces count, leading ones too: the last row is 2 + 6 + 2
	// + 6 = 16 bytes.
	const struct {
		std::string input, token;
	} cases[] = {
		{ "FennorTestToken!", "FennorTestToken!" },
		{ "FennorTestToken!\n", "FennorTestToken!" },
		{ "FennorTestToken!\r\n", "FennorTestToken!" },
		{ "0123456789abcdef", "0123456789abcdef" },
		{ "  spaces  inside", "  spaces  inside" },
	};
	for (const auto &c : cases) {
		Result result = runTool(".", { "hash-token" }, c.input);
		EXPECT_EQ(result.status, 0) << c.input;
		// The expected digest comes from the system's own sha256sum, not from a constant, so the
		// tool is measured against a second implementation.
		EXPECT_EQ(result.out, "client_token_sha256=" + sha256sum(c.token) + "\n") << c.input;
	}
}

TEST(HashToken, RefusesAnythingButSixteenBytes)
{
	// A lone carriage return is not a line ending, so it makes 17 bytes. Fifteen bytes and a line
	// feed stay 15 once it is stripped, and the token with a zero byte is refused despite its 16
	// bytes.
	const std::string cases[] = {
		"", "FennorTestToken", "FennorTestToken!!", "FennorTestToken!\n\n", "FennorTestToken!\r",
		"FennorTestToken\n", std::string("FennorTestToke\0n", 16), std::string(5000, 't'),
	};
	// The label is cut to 20 bytes so that the input of 5000 does not flood a failure message.
	for (const auto &input : cases)
		expectRefused(runTool(".", { "hash-token" }, input), "\"" + input.substr(0, 20) + "\"");
	expectRefused(runTool(".", { "hash-token", "FennorTestToken!" }), "token as argument");
}

TEST(Usage, HelpOnRequestAndOnMistakes)
{
	Result help = runTool(".", { "--help" });
	EXPECT_EQ(help.status, 0);
	EXPECT_EQ(help.err, "");
	for (const char *command : { "body --token-file", "dump DATADIR [--json]", "check DATADIR", "hash-token" })
		EXPECT_NE(help.out.find(std::string("fennor-tool ") + command), std::string::npos) << command;

	// Without a command the same text goes to standard error with status 2, and standard output
	// stays empty.
	Result none = runTool(".", {});
	EXPECT_EQ(none.status, 2);
	EXPECT_EQ(none.out, "");
	EXPECT_EQ(none.err, help.out);

	expectRefused(runTool(".", { "frobnicate" }), "unknown command");
}

// The usage text describes every command in one order, each in a paragraph
// of its own that starts with its form, the note on the whole-file writes
// behind restore, then what holds for all of them and the JSON of dump
// last; every command it describes is one the tool takes.
TEST(Usage, EveryCommandInItsPlaceAndTakenAsNamed)
{
	Result help = runTool(".", { "--help" });
	ASSERT_EQ(help.status, 0);
	const std::vector<std::string> parts = {
		"usage: fennor-tool COMMAND ARGUMENTS\n",
		"\nfennor-tool body --token-file FILE",
		"\nfennor-tool dump DATADIR [--json]\n",
		"\nfennor-tool check DATADIR\n",
		"\nfennor-tool remove DATADIR",
		"\nfennor-tool repair DATADIR\n",
		"\nfennor-tool backup DATADIR FILE [--all]\n",
		"\nfennor-tool restore FILE DATADIR\n",
		"\n    remove, repair and restore write each file they change whole under\n",
		"\nfennor-tool hash-token\n",
		"\nfennor-tool token list SETTINGS\n",
		"\nfennor-tool doctor [--user USER]",
		"\nfennor-tool new-site DATADIR",
		"\nfennor-tool --help\n",
		"\nDATADIR, for every command that takes one,",
		"\nA client token holds no zero byte. Exit status:",
		"\nThe JSON of dump:\n",
	};
	// The end of the last part found. Each search starts there, so a part that stands too early in
	// the text is not found.
	size_t at = 0;
	// Most parts begin with a line feed and so match only at a line's start. Where the part before
	// has already taken its own line feed, a second one is needed, which is the blank line between
	// paragraphs.
	for (const std::string &part : parts) {
		size_t found = help.out.find(part, at);
		EXPECT_NE(found, std::string::npos) << part << " after offset " << at;
		// After a miss the offset stays put, so one absent part does not make all the later ones
		// fail with it.
		if (found != std::string::npos)
			at = found + part.size();
	}
	// The closing sentence is 17 bytes with its line feed; nothing may be printed after it.
	EXPECT_EQ(help.out.compare(help.out.size() - 17, 17, "no byte is lost.\n"), 0);

	// Each form's first word after the tool's name is a command it takes:
	// given an option it does not have, the command itself refuses it
	// before it does anything, not as an unknown command.
	int commands = 0;
	for (size_t line = help.out.find("\nfennor-tool "); line != std::string::npos;
	     line = help.out.find("\nfennor-tool ", line + 1)) {
		// The pattern searched for is 13 characters long, line feed and space included, so start
		// is the first letter of the command's word. The word ends at a space or, for a form
		// without arguments, at the line feed.
		size_t start = line + 13, end = help.out.find_first_of(" \n", start);
		std::string command = help.out.substr(start, end - start);
		// This is an option, not a command, and given first it would print the help instead of
		// refusing.
		if (command == "--help")
			continue;
		commands++;
		Result run = runTool(".", { command, "--no-such-option" });
		expectRefused(run, command);
		// A refusal alone would not tell a known command from an unknown one, so the message has
		// to be looked at as well.
		EXPECT_EQ(run.err.find("unknown command"), std::string::npos) << command << ": " << run.err;
	}
	// Counts forms, not different commands: eleven names, one of them twice. It also keeps the
	// loop from passing without having found a single form.
	EXPECT_EQ(commands, 12); // token has two forms
}

} // namespace
