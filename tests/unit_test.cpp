// The pure pieces of the program, linked in directly.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "misc.h"

// The entry module is not linked in; its argument copies are.
int argc;
char **argv;

namespace {

TEST(StartFrom, MatchesWholePrefixesOnly)
{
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
	EXPECT_EQ(digestOf(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PaddingBoundaries)
{
	// Lengths around the 55/56/64-byte edges of the padding, against
	// digests from the sha256sum command.
	EXPECT_EQ(digestOf(std::string(55, 'a')), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
	EXPECT_EQ(digestOf(std::string(56, 'a')), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
	EXPECT_EQ(digestOf(std::string(64, 'a')), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
	EXPECT_EQ(digestOf("FennorTestToken!"), "3c05d70cbec6a8e2c7b2d2bad29e639ae17e234719840fff5398225281e80b11");
}

std::string fileText(FILE *file)
{
	rewind(file);
	std::string text;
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
	text[0] = 'X';
	EXPECT_STREQ(copy, "level one");
	EXPECT_STREQ(newString(""), "");
}

} // namespace
