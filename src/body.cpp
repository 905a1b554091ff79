// The body of a request.
#include "body.h"

#include <cstdio>

// Reads the body from standard input, the body of a CGI process.
static size_t readStandardInput(char *bytes, size_t length)
{
	return fread(bytes, 1, length, stdin);
}

static BodySource source = readStandardInput;

void setBodySource(BodySource newSource)
{
	source = newSource;
}

size_t readBody(char *bytes, size_t length)
{
	return source(bytes, length);
}
