// The response: its number writer, held against printf's forms, and the
// block in memory that holds it or streams it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "response.h"

namespace {

std::string sent;

void capture(const char *bytes, size_t length)
{
	sent.append(bytes, length);
}

// What responseNumber appends to an empty response.
std::string number(long long value, int width)
{
	setResponseSink(capture);
	resetResponse();
	sent.clear();
	responseNumber(value, width);
	sendResponse();
	return sent;
}

TEST(ResponseNumber, WritesAsPrintfDoes)
{
	const long long values[] = { 0, 1, 9, 10, 59, 99, 100, 255, 1900, 2026, 65535 + 1900, -1, -5, -10, -123,
				     INT_MAX, INT_MIN, LLONG_MAX, LLONG_MIN };
	for (long long value : values)
		for (int width : { 0, 1, 2, 3 }) {
			char expected[64];
			snprintf(expected, sizeof expected, "%0*lld", width, value);
			EXPECT_EQ(number(value, width), expected) << value << " " << width;
		}
	// The forms the pages use: "%d" and "%02d".
	EXPECT_EQ(number(7, 2), "07");
	EXPECT_EQ(number(-7, 2), "-7");
	EXPECT_EQ(number(0, 0), "0");
}

// The block that holds a response is 64 KiB.
const size_t BLOCK = 65536;

// Bytes of a length, each telling where it stood.
std::string bytesOf(size_t length, size_t from)
{
	std::string bytes(length, '\0');
	for (size_t i = 0; i < length; i++)
		bytes[i] = (char)('a' + (from + i) % 23);
	return bytes;
}

// Held, a response is whole up to the block's size and then no more, and a
// cut back within the block holds it again from there; streaming, every
// byte reaches the sink in order, however the writes fall on the block's
// edges, and a run of a block or more with nothing held goes on as it is.
TEST(Response, HoldsUpToItsBlockAndStreamsEveryByteInOrder)
{
	setResponseSink(capture);
	const struct {
		const char *label;
		bool streams;
		std::vector<size_t> writes;
		bool whole;
	} cases[] = {
		{ "held: exactly the block", false, { BLOCK - 1, 1 }, true },
		{ "held: the block in small writes", false, std::vector<size_t>(BLOCK / 16, 16), true },
		{ "held: a byte past the block", false, { BLOCK - 1, 1, 1 }, false },
		{ "held: one write past the block", false, { 10, BLOCK }, false },
		{ "streaming: writes across the edges", true, { 1, BLOCK - 1, 1, BLOCK + 5, 3, BLOCK - 4, 7 }, true },
		{ "streaming: runs of a block and more", true, { BLOCK, 2 * BLOCK + 1, 0, BLOCK }, true },
	};
	for (const auto &c : cases) {
		resetResponse();
		sent.clear();
		if (c.streams)
			streamResponse();
		std::string all;
		for (size_t length : c.writes) {
			std::string bytes = bytesOf(length, all.size());
			responseWrite(bytes.data(), bytes.size());
			all += bytes;
		}
		EXPECT_EQ(completeResponse(), c.whole) << c.label;
		EXPECT_EQ(responseSize(), c.whole ? all.size() : BLOCK) << c.label;
		sendResponse();
		EXPECT_TRUE(sent == (c.whole ? all : all.substr(0, BLOCK))) << c.label;
	}

	// A response past its block, cut back to 100 bytes, holds what
	// follows again.
	resetResponse();
	sent.clear();
	std::string first = bytesOf(BLOCK + 1, 0);
	responseWrite(first.data(), first.size());
	cutResponse(100);
	EXPECT_TRUE(completeResponse());
	responseText("after the cut");
	EXPECT_EQ(responseSize(), 100u + 13);
	sendResponse();
	EXPECT_EQ(sent, first.substr(0, 100) + "after the cut");
}

} // namespace
