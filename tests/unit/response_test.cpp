// The response's number writer, held against printf's forms.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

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

} // namespace
