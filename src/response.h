// The response of a request, assembled while the request runs and sent
// whole at its end, after the data-directory lock was let go: no byte of it
// reaches the web server while the lock is held.
#pragma once

#include <cstddef>

// Appending to the response: bytes as they stand, a text (as fputs writes
// it), a text and a line feed (as puts), a formatted text (as printf).
void responseWrite(const char *bytes, size_t length);
void responseText(const char *text);
void responseLine(const char *text);
void responseFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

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
