// The data files' open-or-create. A file that is created is written whole
// under another name first, so that no request ever meets a short one.
#include "dataFile.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "buffer.h"
#include "dataDirectory.h"
#include "http.h"
#include "misc.h"
#include "platform/platform.h"

// A file that is written whole goes under this suffix first and is renamed
// into place when complete.
static const char NEW_SUFFIX[] = ".new";

// Writes the file at path whole or not at all: fill writes its contents,
// given context, into a new file beside it, which is renamed into place once
// closed, so a write cut short (full disk, killed process) leaves no short
// file for every later reader to trip over. The new file is forced to the
// disk before the rename, so that a power cut cannot leave a short or empty
// file under the name either. fill returns the message of its first
// failure, or NULL. Returns NULL when the file is in place, else the
// message: openError when the new file cannot be made or renamed into place,
// closeError when it cannot be closed or holds less than was written; the
// new file is removed then, and errno is kept from the failure. The caller
// holds the lock.
const char *writeWholeFile(const char *path, FileFiller fill, const void *context, const char *openError,
			   const char *closeError)
{
	std::string finalPath = path, newPath = finalPath + NEW_SUFFIX;
	// Made afresh, so that nothing planted under the new name, a link least
	// of all, is ever written through; one left by a process that was
	// stopped midway goes first.
	FILE *file = createNewFile(newPath.c_str());
	if (file == NULL)
		return openError;
	const char *failure = fill(file, context);
	long size = ftell(file);
	if (failure == NULL && syncFile(file) != 0)
		failure = closeError;
	if (fclose(file) != 0 && failure == NULL)
		failure = closeError;
	// Some runtimes report a write cut short by a full disk as complete; the
	// new file must hold all that was written before it takes the name.
	struct stat written;
	if (failure == NULL && (stat(newPath.c_str(), &written) != 0 || written.st_size != size))
		failure = closeError;
	if (failure == NULL && rename(newPath.c_str(), finalPath.c_str()) != 0)
		failure = openError;
	if (failure != NULL) {
		int error = errno;
		remove(newPath.c_str());
		errno = error;
	}
	return failure;
}

// Creates the data file name whole or not at all (writeWholeFile), then
// forces the directory to the disk, so that the new name survives a power
// cut too; every failure ends the request. The new file's path must fit the
// working buffer as well. The caller holds the lock.
static void createFile(const char *name, FileFiller fill, const void *context, const char *openError,
		       const char *closeError)
{
	makeFilename((std::string(name) + NEW_SUFFIX).c_str());
	makeFilename(name);
	const char *failure = writeWholeFile(buffer, fill, context, openError, closeError);
	if (failure != NULL)
		showError(failure);
	makeFilename("");
	syncDirectory(buffer);
}

// What openDataFile calls before it creates a missing file, handed over by
// the lock when it is taken: it returns when this process may write, and
// does not return (it throws) under a lock shared with readers. NULL where
// no lock hands one over (the tool).
static void (*creationCheck)(void);

void setCreationCheck(void (*check)(void))
{
	creationCheck = check;
}

// The streams of the data files that openDataFile opened and nobody has
// closed yet; at most the three tables and the counter are open at once.
static FILE *openFiles[4];

// The buffer of each stream in openFiles, by its place, given to the
// stream before its first use, so that the runtime does not look up the
// file's block size to make one (an fstat on POSIX).
static_assert(DATA_STREAM_BUFFER_SIZE >= (size_t)BEST_TABLE_SIZE, "a best table fits a stream's buffer");
static char streamBuffers[sizeof openFiles / sizeof openFiles[0]][DATA_STREAM_BUFFER_SIZE];

// Opens the data file name of the data directory for reading and writing in
// binary mode, keeping its contents; when it does not exist, creates it
// whole with the contents that fill writes first, given context, once the
// lock's creation check lets it (setCreationCheck). An existing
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
		if (creationCheck != NULL)
			creationCheck();
		createFile(name, fill, context, openError, closeError);
		makeFilename(name);
		file = fopen(buffer, "rb+");
		if (file == NULL)
			showError(openError);
	}
	for (size_t place = 0; place < sizeof openFiles / sizeof openFiles[0]; place++)
		if (openFiles[place] == NULL) {
			openFiles[place] = file;
			setvbuf(file, streamBuffers[place], _IOFBF, DATA_STREAM_BUFFER_SIZE);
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
