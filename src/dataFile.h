// Opening a data file of the data directory, creating it whole when it is
// missing, writing a file whole under a new name renamed into place, and
// closing the data files before the lock is let go.
#pragma once

#include <cstdio>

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
