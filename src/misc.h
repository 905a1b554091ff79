// The file helpers around the working buffer: a path in the data directory,
// one line of a text file, a heap copy, a number written as a line. Each
// ends the request when it fails.
#pragma once

#include <cstdio>

#include "buffer.h"
#include "text.h"

void makeFilename(const char *name);
void readBuffer(FILE *file);
char *newString(const char *text);
void writeNum(int value, FILE *file);

