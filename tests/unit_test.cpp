// The pure pieces of the program, linked in directly.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "misc.h"

// The entry module is not linked in; its argument copies are.
int argc;
char **argv;

namespace {

TEST(StartFrom, MatchesWholePrefixesOnly)
{
	// The match is case-sensitive and takes the underscore literally; the prefix may equal the
	// whole text.
	EXPECT_EQ(startFrom("function_count", "function_"), 1);
	EXPECT_EQ(startFrom("function_", "function_"), 1);
	EXPECT_EQ(startFrom("anything", ""), 1);
	EXPECT_EQ(startFrom("", ""), 1);
	EXPECT_EQ(startFrom("function", "function_"), 0);
	EXPECT_EQ(startFrom("Function_count", "function_"), 0);
	EXPECT_EQ(startFrom("functionXcount", "function_"), 0);
	EXPECT_EQ(startFrom("", "f"), 0);
}

TEST(ToInt, ConvertsAsAtoiAndSaturates)
{
	// Conversion stops at the first character that is not a digit, so "7 templates" is 7, and text
	// without leading digits gives 0. The pairs around INT_MAX and INT_MIN check the last value
	// that fits and the first that is held at the limit.
	const struct {
		const char *text;
		int value;
	} cases[] = {
		{ "0", 0 },
		{ "42", 42 },
		{ "-17", -17 },
		{ "+8", 8 },
		{ "  \t\n12abc", 12 },
		{ "7 templates", 7 },
		{ "", 0 },
		{ "abc", 0 },
		{ "-", 0 },
		{ "- 5", 0 },
		{ "2147483647", INT_MAX },
		{ "2147483648", INT_MAX },
		{ "99999999999999999999999", INT_MAX },
		{ "-2147483648", INT_MIN },
		{ "-2147483649", INT_MIN },
		{ "-99999999999999999999999", INT_MIN },
		{ "000000000000000000000123", 123 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(toInt(c.text), c.value) << '"' << c.text << '"';
}

// Turns a digest into the lowercase text that the expected values use, two digits per byte with
// leading zeros kept.
std::string hex(const unsigned char *bytes, size_t size)
{
	std::string out;
	char two[3];
	for (size_t i = 0; i < size; i++) {
		snprintf(two, sizeof two, "%02x", bytes[i]);
		out += two;
	}
	return out;
}

std::string digestOf(const std::string &message)
{
	unsigned char digest[DIGEST_SIZE];
	// The size is passed separately, so the message is hashed by its length and not up to a zero
	// byte.
	sha256(message.data(), message.size(), digest);
	return hex(digest, sizeof digest);
}

TEST(Sha256, MatchesPublishedVectors)
{
	EXPECT_EQ(digestOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
	EXPECT_EQ(digestOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
	EXPECT_EQ(digestOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
		  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
	EXPECT_EQ(digestOf("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
		  "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
	// 1000000 / 64 is 15625 with nothing left over: many full blocks, then one of padding alone.
	EXPECT_EQ(digestOf(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PaddingBoundaries)
{
	// Lengths around the 55/56/64-byte edges of the padding, against
	// digests from the sha256sum command.
	EXPECT_EQ(digestOf(std::string(55, 'a')), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
	// One byte more than the case above: 55 bytes with the marker and the 8-byte length make 64,
	// while 56 make 65 and need a second block.
	EXPECT_EQ(digestOf(std::string(56, 'a')), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
	EXPECT_EQ(digestOf(std::string(64, 'a')), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
	EXPECT_EQ(digestOf("FennorTestToken!"), "3c05d70cbec6a8e2c7b2d2bad29e639ae17e234719840fff5398225281e80b11");
}

std::string fileText(FILE *file)
{
	rewind(file);
	std::string text;
	// An int, so that a byte 0xFF stays distinct from EOF.
	int c;
	while ((c = fgetc(file)) != EOF)
		text += (char)c;
	return text;
}

TEST(WriteNum, WritesDecimalLines)
{
	FILE *file = tmpfile();
	ASSERT_NE(file, nullptr);
	writeNum(0, file);
	writeNum(-1, file);
	writeNum(125, file);
	// INT_MIN has no positive counterpart in an int, so a writer that simply negated its value
	// would overflow here.
	writeNum(INT_MIN, file);
	writeNum(INT_MAX, file);
	EXPECT_EQ(fileText(file), "0\n-1\n125\n-2147483648\n2147483647\n");
	fclose(file);
}

TEST(ReadBuffer, DeliversLinesAndPieces)
{
	FILE *file = tmpfile();
	ASSERT_NE(file, nullptr);
	std::string text = "\nCR LF\r\n";
	// The 12 counts the leading zero byte and the line feed. Read back as a C string, this line is
	// empty, yet the next call must start on the line after it.
	text += std::string("\0zero first\n", 12);
	text += std::string(4095, 'x') + "\n";
	text += std::string(5000, 'y') + "\n";
	text += "last without line feed";
	fwrite(text.data(), 1, text.size(), file);
	rewind(file);

	const std::string expected[] = {
		"", "CR LF\r", "", std::string(4095, 'x'), "", std::string(4095, 'y'), std::string(905, 'y'),
		"last without line feed",
	};
	// Each call overwrites the shared buffer, so a piece is compared before the next is read. The
	// order matters: the empty piece after the 4095 x's is the line feed that did not fit with
	// them.
	for (const std::string &line : expected) {
		readBuffer(file);
		EXPECT_EQ(std::string(buffer), line);
	}
	fclose(file);
}

TEST(NewString, CopiesToTheHeap)
{
	char text[] = "level one";
	char *copy = newString(text);
	// If the copy shared the source's storage, the next check would see "Xevel one".
	text[0] = 'X';
	EXPECT_STREQ(copy, "level one");
	free(copy);
	char *empty = newString("");
	EXPECT_STREQ(empty, "");
	free(empty);
}

} // namespace

#include <ctime>

#include "recordFile.h"

namespace {

std::string formWithAllBytes()
{
	std::string form;
	// Stepping by 7 visits all 256 byte values before repeating, since 7 and 256 share no factor.
	// Zero is replaced by 1 so that name and message have no early terminator and survive the
	// round trip whole.
	for (int i = 0; i < RECORD_SIZE; i++)
		form += (char)((i * 7 + 3) % 256 == 0 ? 1 : (i * 7 + 3) % 256);
	return form;
}

TEST(RecordForm, DecodesLowByteFirst)
{
	// Offsets 1 and 3 start the two-byte numbers, low byte first: 0x2C + 256 * 1 = 300. The single
	// bytes from offset 5 on are month, day, weekday, hour and minute.
	unsigned char form[RECORD_SIZE] = { 5, 0x2C, 0x01, 0x7D, 0x00, 4, 17, 6, 9, 5 };
	memcpy(form + 10, "Ann", 3);
	memcpy(form + 210, "hi", 2);
	Record record;
	bytesToRecord(form, &record);
	EXPECT_EQ(record.levelTag, 5);
	EXPECT_EQ(record.score, 300);
	EXPECT_EQ(record.year, 125);
	EXPECT_EQ(record.month, 4);
	EXPECT_EQ(record.day, 17);
	EXPECT_EQ(record.weekDay, 6);
	EXPECT_EQ(record.hour, 9);
	EXPECT_EQ(record.minute, 5);
	EXPECT_STREQ(record.name, "Ann");
	EXPECT_STREQ(record.message, "hi");

	record.score = 65535;
	// Above 255, so that the high byte counts: 381 = 256 + 125 is written as 0x7D, 0x01.
	record.year = 256 + 125;
	unsigned char again[RECORD_SIZE];
	recordToBytes(&record, again);
	EXPECT_EQ(again[1], 0xFF);
	EXPECT_EQ(again[2], 0xFF);
	EXPECT_EQ(again[3], 0x7D);
	EXPECT_EQ(again[4], 0x01);
}

TEST(RecordForm, EncodingReproducesTheForm)
{
	std::string form = formWithAllBytes(); // no zero byte in name or message
	Record record;
	bytesToRecord((const unsigned char *)form.data(), &record);
	// Without a terminator added by bytesToRecord, strlen would run on past the name, as no byte
	// of the form's field is zero.
	EXPECT_EQ(strlen(record.name), (size_t)NAME_SIZE);
	EXPECT_EQ(strlen(record.message), (size_t)MESSAGE_SIZE);
	unsigned char again[RECORD_SIZE];
	recordToBytes(&record, again);
	EXPECT_EQ(std::string((const char *)again, RECORD_SIZE), form);
}

TEST(RecordFile, SlotsOutsideTheFileFail)
{
	FILE *file = tmpfile();
	ASSERT_NE(file, nullptr);
	std::string form = formWithAllBytes();
	for (int i = 0; i < 8; i++)
		fwrite(form.data(), 1, form.size(), file);
	Record record;
	memset(&record, 0, sizeof record);
	record.levelTag = 42;
	// Slots 0 to 7 exist: 8 is the first beyond the end, 255 is far beyond it and -1 lies before
	// the start. Each must fail without changing the level tag set above.
	for (int slot : { 8, 255, -1 }) {
		EXPECT_EQ(readRecord(file, 0, slot, &record), -1) << slot;
		EXPECT_EQ(record.levelTag, 42) << slot;
	}
	EXPECT_EQ(readRecord(file, 0, 7, &record), 0);
	// A last slot that ends one byte short cannot be read.
	EXPECT_EQ(readRecord(file, 1, 7, &record), -1);
	fclose(file);
}

TEST(RecordFile, WrittenSlotReadsBack)
{
	FILE *file = tmpfile();
	ASSERT_NE(file, nullptr);
	std::string form = formWithAllBytes();
	Record written, read;
	bytesToRecord((const unsigned char *)form.data(), &written);
	// The file is still empty, so writing slot 3 has to reach beyond its end.
	ASSERT_EQ(writeRecord(file, 4, 3, &written), 0);
	ASSERT_EQ(readRecord(file, 4, 3, &read), 0);
	unsigned char readForm[RECORD_SIZE];
	recordToBytes(&read, readForm);
	EXPECT_EQ(std::string((const char *)readForm, RECORD_SIZE), form);
	// Slot 3 at base 4 ends at 4 + 4 * 710; what lies before it is a hole.
	fseek(file, 0, SEEK_END);
	EXPECT_EQ(ftell(file), 4 + 4 * RECORD_SIZE);
	fclose(file);
}

TEST(RecordFile, TouchStampsTheLocalTimeOnly)
{
	std::string form = formWithAllBytes();
	Record record, original;
	bytesToRecord((const unsigned char *)form.data(), &record);
	original = record;
	time_t before = time(nullptr);
	// Only the date fields are compared with the clock below; the tag, score and texts must equal
	// the copy taken before the call.
	touchRecord(&record);
	struct tm local = *localtime(&before);
	EXPECT_EQ(record.year, local.tm_year);
	EXPECT_EQ(record.month, local.tm_mon);
	EXPECT_EQ(record.day, local.tm_mday);
	EXPECT_EQ(record.weekDay, local.tm_wday);
	EXPECT_EQ(record.levelTag, original.levelTag);
	EXPECT_EQ(record.score, original.score);
	EXPECT_EQ(memcmp(record.name, original.name, sizeof record.name), 0);
	EXPECT_EQ(memcmp(record.message, original.message, sizeof record.message), 0);
}

} // namespace

#include "http.h"

namespace {

// Returns a copy of the shared buffer, so a later conversion does not change a result already
// taken.
std::string escape(const std::string &text)
{
	convertString(text.c_str());
	return buffer;
}

TEST(ConvertString, EscapesPlayerTexts)
{
	// A tab becomes one plain space and seven &nbsp;. In a run of spaces the first stays plain and
	// the others become &nbsp;, but a space after a tab is plain again. A line feed turns into
	// <br> while the carriage return stays, and apostrophes, percent signs and bytes above 0x7F
	// pass unchanged.
	const std::string nbsp7 = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
	const struct {
		std::string in, out;
	} cases[] = {
		{ "", "" },
		{ "a  b", "a &nbsp;b" },
		{ "   ", " &nbsp;&nbsp;" },
		{ " x ", " x " },
		{ "\t ", " " + nbsp7 + " " },
		{ " \t", " " + std::string(" ") + nbsp7 },
		{ "x\r\ny", "x\r<br>y" },
		{ "<b>&\"'", "&lt;b&gt;&amp;&quot;'" },
		{ "\xbc\xb6\xb1\xf0 \xff\x80", "\xbc\xb6\xb1\xf0 \xff\x80" },
		{ "%Replace%A %d", "%Replace%A %d" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(escape(c.in), c.out) << c.in;
}

TEST(ConvertString, StopsAtTheBound)
{
	// After 94 tabs 4042 characters are out, below 4047: the 95th is
	// expanded, then the walk stops.
	std::string tabs = escape(std::string(200, '\t'));
	// A tab gives 1 + 7 * 6 = 43 characters, and 95 * 43 = 4085. The bound is tested before a byte
	// is taken, so the last expansion may run past it but is never cut.
	EXPECT_EQ(tabs.size(), 4085u);
	std::string one = " &nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;", expected;
	for (int i = 0; i < 95; i++)
		expected += one;
	EXPECT_EQ(tabs, expected);

	std::string spaces = escape(std::string(500, ' '));
	// All 500 spaces fit: one plain, then 499 * 6 = 2994 characters.
	EXPECT_EQ(spaces.size(), 2995u);
	EXPECT_EQ(spaces.substr(0, 7), " &nbsp;");

	// The longest replacement from the bound's edge still fits the buffer.
	std::string mixed = escape(std::string(674, '"') + std::string(10, '\t'));
	EXPECT_LT(mixed.size(), (size_t)BUFFER_SIZE);
	// The quotes give 674 * 6 = 4044 characters, still below 4047, so one tab is expanded, to
	// 4087, and the other nine are dropped.
	EXPECT_EQ(mixed.size(), 674u * 6 + 43);
}

} // namespace
