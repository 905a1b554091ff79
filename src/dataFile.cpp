// The data files' open-or-create. A file that is created is written whole
// under another name first, so that no request ever meets a short one.
#include "dataFile.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "buffer.h"
#include "http.h"
#include "misc.h"

// A data file that is created is written under this suffix and renamed into
// place when complete.
static const char NEW_SUFFIX[] = ".new";

// Creates the data file name whole or not at all: fill writes its contents
// into a new file beside it, which is renamed into place once closed, so a
// creation cut short (full disk, killed process) leaves no short file for
// every later request to trip over. fill returns the message of its first
// failure, or NULL. A file that cannot be made or renamed into place fails
// with openError, one that cannot be closed with closeError; the new file
// is removed then. The caller holds the lock.
static void createFile(const char *name, FileFiller fill, const void *context, const char *openError,
		       const char *closeError)
{
	std::string newName = std::string(name) + NEW_SUFFIX;
	makeFilename(newName.c_str());
	std::string newPath = buffer;
	makeFilename(name);
	std::string path = buffer;

	FILE *file = fopen(newPath.c_str(), "wb+");
	if (file == NULL)
		showError(openError);
	const char *failure = fill(file, context);
	long size = ftell(file);
	if (fclose(file) != 0 && failure == NULL)
		failure = closeError;
	// Some runtimes report a write cut short by a full disk as complete; the
	// new file must hold all that was written before it takes the name.
	struct stat written;
	if (failure == NULL && (stat(newPath.c_str(), &written) != 0 || written.st_size != size))
		failure = closeError;
	if (failure == NULL && rename(newPath.c_str(), path.c_str()) != 0)
		failure = openError;
	if (failure != NULL) {
		remove(newPath.c_str());
		showError(failure);
	}
}

// The streams of the data files that openDataFile opened and nobody has
// closed yet; at most the three tables and the counter are open at once.
static FILE *openFiles[4];

// Opens the data file name of the data directory for reading and writing in
// binary mode, keeping its contents; when it does not exist, creates it
// whole with the contents that fill writes first, given context. An existing
// file that cannot be opened fails with openError and is never re-created,
// so it is never truncated. The caller holds the lock and closes the stream
// with closeDataFile.
FILE *openDataFile(const char *name, FileFiller fill, const void *context, const char *openError,
		   const char *closeError)
{
	makeFilename(name);
	FILE *file = fopen(buffer, "rb+");
	if (file == NULL) {
		if (errno != ENOENT)
			showError(openError);
		createFile(name, fill, context, openError, closeError);
		makeFilename(name);
		file = fopen(buffer, "rb+");
		if (file == NULL)
			showError(openError);
	}
	for (FILE *&slot : openFiles)
		if (slot == NULL) {
			slot = file;
			break;
		}
	return file;
}

// Closes a stream that openDataFile opened; fclose's result.
int closeDataFile(FILE *file)
{
	for (FILE *&slot : openFiles)
		if (slot == file)
			slot = NULL;
	return fclose(file);
}

// Closes every data file still open, so that what the request wrote into it
// has left this process, on shared filesystems too, before the lock is let
// go. Run by release_lock; nothing uses the streams afterwards.
void closeDataFiles(void)
{
	for (FILE *&slot : openFiles)
		if (slot != NULL) {
			fclose(slot);
			slot = NULL;
		}
}
