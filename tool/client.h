// The client commands: body builds a registration body, hash-token prints
// the settings line of a client token; and the token reader they share
// with doctor and token.
#pragma once

#include <cstdio>

#include "settings.h"

// Reads a client token from stream into token, as body and hash-token take
// it; what names the source in messages. Anything that is no token ends
// the tool.
void readToken(FILE *stream, const char *what, unsigned char token[TOKEN_SIZE]);

// body --token-file FILE --level L --tag T --score S --name TEXT [--message
// TEXT]: writes the registration body on standard output; returns 0.
int body(int count, char **words);
extern const char BODY_USAGE[];
// hash-token: reads a token on standard input and prints its settings
// line; returns 0.
int hashToken(int count, char **words);
extern const char HASH_TOKEN_USAGE[];
