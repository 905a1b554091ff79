// The rules of the settings file: each kind of line with its verdict, and
// whole files with the first wrong line, the permitted directories and the
// digests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settingsFormat.h"

namespace {

// 64 hexadecimal digits for 32 bytes; the decoding checks below rely on its first pair, 3f, and
// its last, c2.
const std::string DIGEST = "3f8e6c1b5b2f0a9d4e7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a29180716f5e4d3c2";

// What parseSetting must make of one line given without its line feed. For a line that is too long
// only the verdict is compared.
struct LineCase {
	std::string line;
	SettingsVerdict verdict;
	SettingKind kind;
	std::string value;
};

TEST(SettingsFormat, EachLineHasItsVerdict)
{
	// The bound counts the whole line, comments included: exactly SETTINGS_LINE_LIMIT bytes pass,
	// one more fails. One carriage return at the end is dropped, but spaces stay part of the name
	// or value. The first equals sign splits the line, so "data_dir=a=b" has the value "a=b". A
	// digest's length is judged before its digits: 63 digits and a "g" have the right length and
	// fail as not hexadecimal.
	const LineCase cases[] = {
		{ "", SETTINGS_VALID, SETTING_NONE, "" },
		{ "\r", SETTINGS_VALID, SETTING_NONE, "" },
		{ "# a comment", SETTINGS_VALID, SETTING_NONE, "" },
		{ "#" + std::string(SETTINGS_LINE_LIMIT - 1, '-'), SETTINGS_VALID, SETTING_NONE, "" },
		{ "#" + std::string(SETTINGS_LINE_LIMIT, '-'), SETTINGS_LINE_TOO_LONG, SETTING_NONE, "" },
		{ "data_dir=" + std::string(SETTINGS_LINE_LIMIT, 'd'), SETTINGS_LINE_TOO_LONG, SETTING_NONE, "" },
		{ "data_dir=data/", SETTINGS_VALID, SETTING_DATA_DIR, "data/" },
		{ "data_dir=data/\r", SETTINGS_VALID, SETTING_DATA_DIR, "data/" },
		{ "data_dir= data/ ", SETTINGS_VALID, SETTING_DATA_DIR, " data/ " },
		{ "data_dir=a=b", SETTINGS_VALID, SETTING_DATA_DIR, "a=b" },
		{ "data_dir=", SETTINGS_EMPTY_DATA_DIR, SETTING_DATA_DIR, "" },
		{ "data_dir", SETTINGS_NOT_NAME_VALUE, SETTING_NONE, "" },
		{ "data_dir =data/", SETTINGS_UNKNOWN_NAME, SETTING_NONE, "data/" },
		{ "DATA_DIR=data/", SETTINGS_UNKNOWN_NAME, SETTING_NONE, "data/" },
		{ " # not a comment", SETTINGS_NOT_NAME_VALUE, SETTING_NONE, "" },
		{ "client_token_sha256=" + DIGEST, SETTINGS_VALID, SETTING_TOKEN, DIGEST },
		{ "client_token_sha256=" + DIGEST + "\r", SETTINGS_VALID, SETTING_TOKEN, DIGEST },
		{ "client_token_sha256=" + DIGEST.substr(0, 63), SETTINGS_DIGEST_LENGTH, SETTING_TOKEN, DIGEST.substr(0, 63) },
		{ "client_token_sha256=" + DIGEST + " ", SETTINGS_DIGEST_LENGTH, SETTING_TOKEN, DIGEST + " " },
		{ "client_token_sha256=" + DIGEST.substr(0, 63) + "g", SETTINGS_DIGEST_NOT_HEX, SETTING_TOKEN,
		  DIGEST.substr(0, 63) + "g" },
	};
	for (const LineCase &c : cases) {
		Setting setting = parseSetting(c.line.data(), c.line.size());
		EXPECT_EQ(setting.verdict, c.verdict) << c.line.substr(0, 40);
		if (c.verdict == SETTINGS_LINE_TOO_LONG)
			continue;
		EXPECT_EQ(setting.kind, c.kind) << c.line;
		EXPECT_EQ(setting.value, c.value) << c.line;
	}
	// 20 is the length of "client_token_sha256=", and 64 digits follow. Upper-case digits are
	// accepted too: "FF" gives 0xff.
	Setting upper = parseSetting(("client_token_sha256=" + std::string(64, 'F')).c_str(), 20 + 64);
	EXPECT_EQ(upper.verdict, SETTINGS_VALID);
	EXPECT_EQ(upper.digest[0], 0xff);
	Setting digest = parseSetting(("client_token_sha256=" + DIGEST).c_str(), 20 + 64);
	EXPECT_EQ(digest.digest[0], 0x3f);
	EXPECT_EQ(digest.digest[31], 0xc2);
}

// verdict is the file's own; forTokens is what tokenVerdict makes of it, which also asks for at
// least one digest. line counts from 1 and is 0 when no single line is at fault, as when data_dir
// is missing altogether.
struct FileCase {
	std::string text;
	SettingsVerdict verdict, forTokens;
	int line;
	std::vector<std::string> dirs;
	size_t digests;
};

TEST(SettingsFormat, AFileHasTheVerdictOfItsFirstWrongLine)
{
	std::string token = "client_token_sha256=" + DIGEST;
	const FileCase cases[] = {
		{ "", SETTINGS_NO_DATA_DIR, SETTINGS_NO_DATA_DIR, 0, {}, 0 },
		{ "# nothing\n", SETTINGS_NO_DATA_DIR, SETTINGS_NO_DATA_DIR, 0, {}, 0 },
		{ "data_dir=a/\n", SETTINGS_VALID, SETTINGS_NO_DIGEST, 0, { "a/" }, 0 },
		{ "data_dir=a/\r\ndata_dir=b/", SETTINGS_VALID, SETTINGS_NO_DIGEST, 0, { "a/", "b/" }, 0 },
		{ "data_dir=a/\n" + token + "\n" + token + "\n", SETTINGS_VALID, SETTINGS_VALID, 0, { "a/" }, 2 },
		{ "data_dir=a/\nwhat\ndata_dir=b/\nx=\n", SETTINGS_NOT_NAME_VALUE, SETTINGS_NOT_NAME_VALUE, 2, { "a/" }, 0 },
		{ "#" + std::string(5000, '-') + "\ndata_dir=a/\n", SETTINGS_LINE_TOO_LONG, SETTINGS_LINE_TOO_LONG, 1, {}, 0 },
		{ "data_dir=a/\n\n\n" + token.substr(0, 40) + "\n", SETTINGS_DIGEST_LENGTH, SETTINGS_DIGEST_LENGTH, 4, { "a/" }, 0 },
	};
	for (const FileCase &c : cases) {
		SettingsReading reading = readSettingsText(c.text.data(), c.text.size());
		EXPECT_EQ(reading.verdict, c.verdict) << c.text.substr(0, 40);
		// A wrong file keeps its verdict here; only a valid one without digests turns into
		// SETTINGS_NO_DIGEST.
		EXPECT_EQ(tokenVerdict(&reading), c.forTokens) << c.text.substr(0, 40);
		EXPECT_EQ(reading.line, c.line) << c.text.substr(0, 40);
		EXPECT_EQ(reading.dataDirs, c.dirs) << c.text.substr(0, 40);
		EXPECT_EQ(reading.digests.size(), c.digests) << c.text.substr(0, 40);
	}
}

// The lines the reading numbers, each whole and with its line feed, join
// to the file again.
TEST(SettingsFormat, CutsAFileIntoTheLinesItNumbers)
{
	// Covers a carriage return, an empty line, a line over the bound and a last line without a
	// line feed. Cutting goes on past lines that the reading refuses.
	std::string text = "data_dir=a/\nwhat\r\n\n#" + std::string(5000, '-') + "\nlast";
	std::vector<std::string> lines = settingsLines(text.data(), text.size());
	ASSERT_EQ(lines.size(), 5u);
	EXPECT_EQ(lines[0], "data_dir=a/\n");
	EXPECT_EQ(lines[1], "what\r\n");
	EXPECT_EQ(lines[2], "\n");
	// "#", 5000 dashes and the line feed.
	EXPECT_EQ(lines[3].size(), 5002u);
	EXPECT_EQ(lines[4], "last");
	std::string joined;
	for (const std::string &line : lines)
		joined += line;
	EXPECT_EQ(joined, text);
	EXPECT_EQ(readSettingsText(text.data(), text.size()).line, 2);
	EXPECT_TRUE(settingsLines("", 0).empty());
}

// Fed a byte at a time, as the program reads the file, the reading stops at
// a line over the bound and holds no more of it.
TEST(SettingsFormat, StopsAtALineOverTheBound)
{
	std::string text = "data_dir=a/\n#" + std::string(2 * SETTINGS_LINE_LIMIT, '-') + "\n";
	// The reading carries its state from call to call, so it must start out zeroed.
	SettingsReading reading = {};
	size_t taken = 0;
	// The byte that makes takeSettingsBytes return false is not counted in taken.
	while (taken < text.size() && takeSettingsBytes(&reading, &text[taken], 1))
		taken++;
	// The first line takes 12 bytes with its line feed; of the second, SETTINGS_LINE_LIMIT bytes
	// are accepted and the next one stops the reading.
	EXPECT_EQ(taken, 12u + SETTINGS_LINE_LIMIT);
	// The one byte above the bound is the one that revealed the long line.
	EXPECT_LE(reading.pending.size(), (size_t)SETTINGS_LINE_LIMIT + 1);
	// Ending the reading must keep the verdict and line already found, though the rest of the text
	// was never fed.
	endSettings(&reading);
	EXPECT_EQ(reading.verdict, SETTINGS_LINE_TOO_LONG);
	EXPECT_EQ(reading.line, 2);
}

} // namespace
