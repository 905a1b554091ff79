// Fuzz target: HTML escaping of a player's text. The input, with a zero
// byte appended, is escaped into the working buffer; the result must fit
// the bound of the escaping (at most 4089 characters and its zero byte) and
// equal the reference model.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "buffer.h"
#include "escape.h"
#include "harness.h"
#include "model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text((const char *)data, size);
	// Whatever the previous run left in the buffer must not show through.
	memset(buffer, 'X', sizeof buffer);
	convertString(text.c_str());
	const void *end = memchr(buffer, '\0', sizeof buffer);
	FUZZ_EXPECT(end != nullptr, "escaping left no zero byte in the working buffer");
	size_t length = (size_t)((const char *)end - buffer);
	FUZZ_EXPECT(length < 4090, "escaped text exceeds its bound of 4089 characters",
		     std::to_string(length) + " characters");
	std::string expected = oracle::escape(text);
	std::string actual(buffer, length);
	if (actual != expected) {
		size_t at = 0;
		while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
			at++;
		fuzz::fail("escaped text differs from the reference",
			   "first difference at output byte " + std::to_string(at) + "; expected " +
				   std::to_string(expected.size()) + " characters, got " +
				   std::to_string(actual.size()));
	}
	return 0;
}
