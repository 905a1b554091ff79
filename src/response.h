// The response of a request, held while the request runs and sent after the
// data-directory lock was let go: at the request's end, or, for a page,
// streamed from the release on. No byte of it reaches the web server while
// the lock is held.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

// Appending to the response: bytes as they stand, a text (as fputs writes
// it), a text and a line feed (as puts), a number in decimal (as printf's
// "%0*lld" writes it with that width: at least width characters, zeros
// after the sign). The texts and the bytes that fit the block in memory are
// appended inline, as putc appends to a stdio buffer, so that a literal's
// length is known where it is written and a page's many small pieces cost
// no call: responseNext is where the next byte goes, responseRoom how many
// fit before the block is full (0 once a byte could not be held). Only the
// writers here and response.cpp change them; appendBlock takes what does
// not fit.
extern char *responseNext;
extern size_t responseRoom;
void appendBlock(const char *bytes, size_t length);
void responseNumber(long long value, int width);

inline void responseWrite(const char *bytes, size_t length)
{
	if (length <= responseRoom) {
		memcpy(responseNext, bytes, length);
		responseNext += length;
		responseRoom -= length;
		return;
	}
	appendBlock(bytes, length);
}

inline void responseText(const char *text)
{
	responseWrite(text, strlen(text));
}

inline void responseLine(const char *text)
{
	responseWrite(text, strlen(text));
	responseWrite("\n", 1);
}

// The number of bytes appended so far.
size_t responseSize(void);

// Drops every byte after the first size, which must lie within the part
// held in memory (the header block does). A response that could not be held
// can be held again from there.
void cutResponse(size_t size);

// 1 when the response holds every byte appended, 0 when part of it could
// not be held (it outgrew the memory before it streamed).
int completeResponse(void);

// Sends what is held to the sink, and from then on every byte as it is
// appended, a block at a time. Only once the lock is let go.
void streamResponse(void);

// Where a response goes once it is sent: standard output unless another
// sink is set.
typedef void (*ResponseSink)(const char *bytes, size_t length);
void setResponseSink(ResponseSink sink);

// Appends, to a response that streams to standard output, the bytes of file
// from offset to its end as far as the platform copies them itself (none
// to another sink). Returns how many it appended; the caller appends the
// rest.
long long responseSendFile(FILE *file, long long offset);

// Hands the rest of the response to the sink and starts a fresh, empty one.
void sendResponse(void);

// Drops the response held so far and starts a fresh, empty one.
void resetResponse(void);
