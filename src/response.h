// The response of a request, assembled while the request runs and sent
// whole at its end, after the data-directory lock was let go: no byte of it
// reaches the web server while the lock is held.
#pragma once

#include <cstddef>
#include <cstring>

// Appending to the response: bytes as they stand, a text (as fputs writes
// it), a text and a line feed (as puts), a number in decimal (as printf's
// "%0*lld" writes it with that width: at least width characters, zeros
// after the sign). The texts are inline so that a literal's length is
// known where it is written.
void responseWrite(const char *bytes, size_t length);
void responseNumber(long long value, int width);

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

// Makes the response ready to be sent: 1 when it holds every byte appended,
// 0 when part of it could not be held (its temporary file could not be made
// or written).
int completeResponse(void);

// Where a response goes once it is sent: standard output unless another
// sink is set.
typedef void (*ResponseSink)(const char *bytes, size_t length);
void setResponseSink(ResponseSink sink);

// Hands the whole response to the sink and starts a fresh, empty one.
void sendResponse(void);

// Drops the response held so far and starts a fresh, empty one.
void resetResponse(void);
