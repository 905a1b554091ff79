// SHA-256, against published vectors and the padding edges.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sha256.h"

namespace {

// Two lowercase digits per byte, the form of the expected digests. The unsigned bytes keep "%02x"
// to two digits, which with the terminator fill two.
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
	// These 56 bytes leave no room for the padding's marker and length in one 64-byte block, so a
	// second is hashed.
	EXPECT_EQ(digestOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
		  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
	EXPECT_EQ(digestOf("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
		  "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
	// A million bytes are exactly 15625 blocks of 64, so the padding takes a block of its own.
	EXPECT_EQ(digestOf(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PaddingBoundaries)
{
	// Lengths around the 55/56/64-byte edges of the padding, against
	// digests from the sha256sum command.
	EXPECT_EQ(digestOf(std::string(55, 'a')), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
	// The padding needs at least 9 bytes, a marker and an 8-byte length: 55 + 9 fills one block,
	// 56 + 9 = 65 spills into a second.
	EXPECT_EQ(digestOf(std::string(56, 'a')), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
	EXPECT_EQ(digestOf(std::string(64, 'a')), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
	EXPECT_EQ(digestOf("FennorTestToken!"), "3c05d70cbec6a8e2c7b2d2bad29e639ae17e234719840fff5398225281e80b11");
}

} // namespace
