// The body of a request: standard input of the process unless an entry that
// serves requests of its own sets another source.
#pragma once

#include <cstddef>

// Reads up to length bytes of the body into bytes and returns how many it
// read; fewer than length only at the body's end or a read error.
typedef size_t (*BodySource)(char *bytes, size_t length);
void setBodySource(BodySource source);

size_t readBody(char *bytes, size_t length);
