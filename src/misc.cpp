// The file helpers around the working buffer. Each writes its result into
// the buffer (newString aside) and ends the request when it fails.
#include "misc.h"

#include <cstdlib>
#include <cstring>

#include "arguments.h"
#include "http.h"
#include "messages.h"
#include "settings.h"
#include "textLine.h"

// Builds in the working buffer the data directory followed by name. The
// settings refuse the request, before any file is opened, when argv[1] is
// not a permitted data directory; a path that would not fit is refused too.
void makeFilename(const char *name)
{
	const char *dir = argc > 1 ? argv[1] : NULL;
	checkDataDirectory(dir);
	size_t dirLength = strlen(dir), nameLength = strlen(name);
	if (dirLength + nameLength >= BUFFER_SIZE)
		showError(PATH_TOO_LONG);
	memcpy(buffer, dir, dirLength);
	memcpy(buffer + dirLength, name, nameLength + 1);
}

// Reads one piece of a text stream into the working buffer and leaves its
// text there (textLine.h): fgets takes the piece, at most LINE_PIECE_SIZE
// bytes through the line feed, and ends it with a zero byte. End of file or
// a read error before any character ends the request.
void readBuffer(FILE *file)
{
	static_assert((int)LINE_PIECE_SIZE < (int)BUFFER_SIZE, "a piece and its zero byte fit the buffer");
	if (fgets(buffer, LINE_PIECE_SIZE + 1, file) == NULL)
		showError(LINE_READ_ERROR);
	buffer[lineTextLength(buffer, strlen(buffer))] = '\0';
}

// A heap copy of text, which its caller frees.
char *newString(const char *text)
{
	size_t size = strlen(text) + 1;
	char *copy = (char *)malloc(size);
	if (copy == NULL)
		showError(COPY_MEMORY_ERROR);
	memcpy(copy, text, size);
	return copy;
}

// Writes value in decimal and one line feed to file; the digits are formed
// in the working buffer.
void writeNum(int value, FILE *file)
{
	snprintf(buffer, BUFFER_SIZE, "%d", value);
	if (fputs(buffer, file) == EOF || fputs("\n", file) == EOF)
		showError(COUNTER_FPUTS_ERROR);
}
