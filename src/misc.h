// The working buffer shared by all modules, the file and text helpers around
// it, and the installation settings (permitted data directories, client token).
#pragma once

#include <cstddef>
#include <cstdio>

enum { BUFFER_SIZE = 4096 };

// The one working buffer. Its contents belong to whoever wrote it last; every
// user finishes with them before calling anything else that writes into it.
extern char buffer[BUFFER_SIZE];

void makeFilename(const char *name);
void readBuffer(FILE *file);
char *newString(const char *text);
void writeNum(int value, FILE *file);
int startFrom(const char *text, const char *prefix);
FILE *openDataFile(const char *name, const char *(*fill)(FILE *), const char *openError, const char *closeError);
int closeDataFile(FILE *file);
void closeDataFiles(void);
int toInt(const char *text);

enum { DIGEST_SIZE = 32, TOKEN_SIZE = 16 };
void sha256(const void *data, size_t size, unsigned char digest[DIGEST_SIZE]);
int isClientToken(const unsigned char token[TOKEN_SIZE]);
