// The response of a request. The first RESPONSE_MEMORY bytes are held in
// memory; the rest goes to a temporary file that no other process can open
// (the platform's), so that memory stays bounded whatever the template's
// size. Sending copies memory, then the file, to the sink.
#include "response.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

// How much of a response is held in memory: a page of four full
// last-winners lists is about 300 KB.
static const size_t RESPONSE_MEMORY = 1 << 20;

static char memory[RESPONSE_MEMORY];
static size_t held;
// The rest of the response, or NULL while it all fits in memory.
static FILE *spill;
static size_t spilled;
// 1 once a byte could not be held; later bytes are dropped.
static int failed;

// Writes bytes to standard output, the sink of a CGI process.
static void writeStandardOutput(const char *bytes, size_t length)
{
	fwrite(bytes, 1, length, stdout);
}

static ResponseSink sink = writeStandardOutput;

void setResponseSink(ResponseSink newSink)
{
	sink = newSink;
}

// Appends bytes to the temporary file, making it at the first byte that
// does not fit in memory.
static void spillBytes(const char *bytes, size_t length)
{
	if (spill == NULL)
		spill = openSpillFile();
	if (spill == NULL || fwrite(bytes, 1, length, spill) != length) {
		failed = 1;
		return;
	}
	spilled += length;
}

// Appends length bytes: to memory while there is room, then to the file.
void responseWrite(const char *bytes, size_t length)
{
	if (failed || length == 0)
		return;
	if (spill == NULL) {
		size_t room = RESPONSE_MEMORY - held;
		size_t part = length < room ? length : room;
		memcpy(memory + held, bytes, part);
		held += part;
		bytes += part;
		length -= part;
		if (length == 0)
			return;
	}
	spillBytes(bytes, length);
}

// Forms the digits from the right in a block that holds the longest
// number, its sign and the zeros of any width up to the block's size.
void responseNumber(long long value, int width)
{
	char digits[32];
	char *end = digits + sizeof digits, *at = end;
	unsigned long long magnitude = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
	do {
		*--at = (char)('0' + magnitude % 10);
		magnitude /= 10;
	} while (magnitude != 0);
	int sign = value < 0;
	while (end - at + sign < width && at > digits + 1)
		*--at = '0';
	if (sign)
		*--at = '-';
	responseWrite(at, (size_t)(end - at));
}

size_t responseSize(void)
{
	return held + spilled;
}

// Closes the temporary file, which then goes.
static void dropSpill(void)
{
	if (spill != NULL)
		fclose(spill);
	spill = NULL;
	spilled = 0;
}

void cutResponse(size_t size)
{
	if (size < held)
		held = size;
	dropSpill();
	failed = 0;
}

int completeResponse(void)
{
	if (spill != NULL && !failed && fflush(spill) != 0)
		failed = 1;
	return !failed;
}

// Memory first, then the file: to standard output by the platform's copy
// where it has one, the rest read back in blocks of the memory, which is
// sent by then.
void sendResponse(void)
{
	sink(memory, held);
	if (spill != NULL && !failed) {
		size_t sent = sink == writeStandardOutput ? sendToStandardOutput(spill, spilled) : 0;
		if (sent < spilled && fseek(spill, (long)sent, SEEK_SET) == 0)
			for (size_t left = spilled - sent; left > 0;) {
				size_t got = fread(memory, 1, left < RESPONSE_MEMORY ? left : RESPONSE_MEMORY, spill);
				if (got == 0)
					break;
				sink(memory, got);
				left -= got;
			}
	}
	resetResponse();
}

void resetResponse(void)
{
	dropSpill();
	held = 0;
	failed = 0;
}
