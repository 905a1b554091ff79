// The response of a request. It is held in memory until the request either
// ends or lets its lock go and streams the rest (a page): held, it is sent
// whole at the end; streaming, it goes to the sink a block at a time as it
// is written, and a run of a block or more goes to the sink as it stands.
#include "response.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

// How much of a response is held in memory, and the block that a streaming
// response gathers before it goes to the sink. What is held until the end
// is small: the answers of the function requests, a page's header block and
// an error that ends it before its template is read.
static const size_t RESPONSE_MEMORY = 65536;

static char memory[RESPONSE_MEMORY];
char *responseNext = memory;
size_t responseRoom = RESPONSE_MEMORY;
// The bytes sent to the sink already while streaming.
static size_t streamed;
// 1 once the response streams: the lock is let go.
static int streaming;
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

// The bytes memory holds.
static size_t heldBytes(void)
{
	return (size_t)(responseNext - memory);
}

// Sets how much memory holds, and the room after it.
static void setHeld(size_t held)
{
	responseNext = memory + held;
	responseRoom = RESPONSE_MEMORY - held;
}

// Hands what memory holds to the sink.
static void sendHeld(void)
{
	size_t held = heldBytes();
	sink(memory, held);
	streamed += held;
	setHeld(0);
}

// Appends length bytes that do not fit the room left in memory. Held, the
// response is marked as not held and later bytes are dropped. Streaming,
// memory is filled and sent a block at a time, and a run of a whole block
// or more with memory empty goes to the sink at once.
void appendBlock(const char *bytes, size_t length)
{
	if (failed)
		return;
	while (length > 0) {
		size_t held = heldBytes();
		if (streaming && held == 0 && length >= RESPONSE_MEMORY) {
			sink(bytes, length);
			streamed += length;
			return;
		}
		size_t room = RESPONSE_MEMORY - held;
		size_t part = length < room ? length : room;
		memcpy(memory + held, bytes, part);
		setHeld(held + part);
		bytes += part;
		length -= part;
		if (held + part < RESPONSE_MEMORY)
			continue;
		// Held, a response that could not be held keeps memory full.
		if (!streaming) {
			failed = length > 0;
			return;
		}
		sendHeld();
	}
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
	return streamed + heldBytes();
}

void cutResponse(size_t size)
{
	size_t held = heldBytes();
	if (size >= streamed && size - streamed < held)
		held = size - streamed;
	failed = 0;
	setHeld(held);
}

int completeResponse(void)
{
	return !failed;
}

void streamResponse(void)
{
	if (streaming || failed)
		return;
	streaming = 1;
	sendHeld();
}

long long responseSendFile(FILE *file, long long offset)
{
	if (!streaming || failed || sink != writeStandardOutput)
		return 0;
	sendHeld();
	long long sent = sendFileToStandardOutput(file, offset);
	streamed += (size_t)sent;
	return sent;
}

void sendResponse(void)
{
	sendHeld();
	resetResponse();
}

void resetResponse(void)
{
	streamed = 0;
	streaming = 0;
	failed = 0;
	setHeld(0);
}
