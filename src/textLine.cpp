// The line reader's rules on bytes. See textLine.h.
#include "textLine.h"

#include <cstring>

// How many bytes of text[0, length) the next read takes: through the first
// line feed, but never more than LINE_PIECE_SIZE; 0 at the end.
size_t linePieceLength(const char *text, size_t length)
{
	size_t most = length < (size_t)LINE_PIECE_SIZE ? length : (size_t)LINE_PIECE_SIZE;
	const char *newline = (const char *)memchr(text, '\n', most);
	return newline != NULL ? (size_t)(newline - text) + 1 : most;
}

// The length of the text of a piece of length bytes: up to its first zero
// byte, and without the line feed that ends the piece.
size_t lineTextLength(const char *piece, size_t length)
{
	const char *zero = (const char *)memchr(piece, '\0', length);
	if (zero != NULL)
		return (size_t)(zero - piece);
	return length > 0 && piece[length - 1] == '\n' ? length - 1 : length;
}
