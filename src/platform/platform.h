// What differs between the POSIX and the Windows build; each build compiles
// one side.
#pragma once

#include <cstdio>
#include <string>

#include "fileState.h"

// The installation's settings file, which lies beside the executable.
inline constexpr char SETTINGS_FILE_NAME[] = "fennor.conf";

// The path of the settings file in the directory of the running executable.
std::string settingsFilePath(void);

// The state of the file at path (links followed), or of the file an open
// stream reads; not known when it cannot be taken. A file counts as settled
// when its last change lies 100 ms before now (its times carry fractions of
// a second, so the file system's clock ticks far finer than that), or 2 s
// where both times are whole seconds (file systems that count in seconds,
// or in two).
FileState fileStateOfPath(const char *path);
FileState fileStateOfStream(FILE *file);

// The two ways to hold the data directory's lock: shared with other
// holders that only read, or alone.
enum DataLock { DATA_LOCK_SHARED, DATA_LOCK_EXCLUSIVE };

// Passes the turnstile at path on the way to the lock, creating the file
// as the lock file is created: every process passes it, in the way it will
// take the lock, before it asks for the lock, and never while it holds the
// lock. One that wants the lock alone keeps the turnstile closed behind it
// until lockDataDirectory has given it the lock, so that those arriving
// after it wait at the turnstile rather than share the lock past it; one
// that shares the lock passes it at once, waiting only while such a
// process holds it. Returns 0; TURNSTILE_ALONE when the lock is to be
// taken alone all the same (on a filesystem that other machines may share,
// or with no turnstile, none being allowed to be made); or -1 when the
// turnstile cannot be opened or taken. Nothing to do where the lock is
// never shared.
enum { TURNSTILE_ALONE = 1 };
int passTurnstile(const char *path, enum DataLock wanted);

// The same for a turnstile in a directory that others may write, wanting
// the lock alone: a turnstile that is a link, or no regular file, is
// refused (-1, errno ELOOP or EINVAL) rather than followed or waited on,
// and a missing one is not made (TURNSTILE_ALONE).
int passTurnstileNoFollow(const char *path);

// Opens the lock file at path and takes the lock, waiting while another
// process holds it in a way that excludes this one; then lets the turnstile
// go, on failure too. Returns the way the lock is held, which is
// DATA_LOCK_EXCLUSIVE whatever was wanted where the lock is never shared,
// or -1 when the lock file cannot be opened or locked for any other reason.
int lockDataDirectory(const char *path, enum DataLock wanted);

// The same, alone, for a lock file in a directory that others may write: a
// lock file that is a link, or no regular file, is refused (-1, errno
// ELOOP or EINVAL) rather than followed or waited on.
int lockDataDirectoryNoFollow(const char *path);

// Lets the lock go and closes the lock file.
void unlockDataDirectory(void);

// Creates the file at path afresh, open for writing and reading in binary
// mode, with the permissions the runtime gives any new file: a file or a
// link that a stopped process left there is removed first, and the file is
// made only where nothing is, so that a link is never followed. NULL, with
// errno set, when something is there still (a folder, or a name planted
// again meanwhile) or the file cannot be made.
FILE *createNewFile(const char *path);

// Switches standard input to binary mode before a registration body is read.
void setBinaryInput(void);

// Opens the null device on each of the standard streams that the process
// was started without, before any other file is opened, so that no data
// file takes the place of one.
void openStandardStreams(void);

// Sends the bytes of file from offset to its end to standard output, behind
// what standard output holds, where the system can copy them without
// reading them into the process. Returns how many bytes from offset were
// sent; the caller sends the rest.
long long sendFileToStandardOutput(FILE *file, long long offset);

// Forces what was written to file through to the disk. Returns 0, or -1
// when that fails.
int syncFile(FILE *file);

// Forces the entries of the directory that path names (a data directory,
// as it is given, ending in its separator) through to the disk, after a
// rename in it. Nothing to do where a rename is made durable with the file.
void syncDirectory(const char *path);
