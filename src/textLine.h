// The program's line reader of text files (the site configuration and the
// counter), as rules on bytes: a line is read in pieces of at most
// LINE_PIECE_SIZE bytes, each up to and including its line feed, so a
// longer line is read as two lines or more (a line of exactly
// LINE_PIECE_SIZE bytes as that line and an empty one). The text of a piece
// is its bytes up to the first zero byte, one line feed at its end dropped.
// Pure: the stream form of the same reading is fgets into a buffer of
// LINE_PIECE_SIZE + 1 bytes (readBuffer of misc).
#pragma once

#include <cstddef>

#include "buffer.h"

enum { LINE_PIECE_SIZE = BUFFER_SIZE - 1 };

size_t linePieceLength(const char *text, size_t length);
size_t lineTextLength(const char *piece, size_t length);
