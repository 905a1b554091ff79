// Opening a data file of the data directory, creating it whole when it is
// missing, writing a file whole under a new name renamed into place, and
// closing the data files before the lock is let go.
#pragma once

#include <cstdio>

// The buffer that a data file's stream is given as it is opened: large
// enough for a whole best table, which is then read in one read. A read of
// a multiple of it goes past the buffer, straight into the reader's memory.
enum { DATA_STREAM_BUFFER_SIZE = 8192 };

// Writes the contents of a new data file; returns the message of its first
// failure, or NULL. context is the opener's.
typedef const char *(*FileFiller)(FILE *file, const void *context);

const char *writeWholeFile(const char *path, FileFiller fill, const void *context, const char *openError,
			   const char *closeError);
FILE *openDataFile(const char *name, FileFiller fill, const void *context, const char *openError,
		   const char *closeError);
int closeDataFile(FILE *file);
void setCreationCheck(void (*check)(void));
void closeDataFiles(void);
