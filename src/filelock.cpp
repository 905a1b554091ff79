// The lock on "Fennor.lockfile" in the data directory. A request that
// touches data files takes it once and holds it for its whole job: alone
// when it may write, shared with the others that only read (a page) where
// the platform can share it. Every request passes the turnstile,
// "Fennor.lockgate", on the way, so that a writer that waits holds back the
// readers that come after it; the mechanism (flock, or an exclusive sharing
// mode) is the platform's.
#include "filelock.h"

#include <cstdio>

#include "buffer.h"
#include "dataDirectory.h"
#include "dataFile.h"
#include "http.h"
#include "messages.h"
#include "misc.h"
#include "platform/platform.h"

// 1 while this process holds the lock, and how it holds it.
static int locked;
static int heldShared;

// Takes the lock in the way wanted, waiting at the turnstile and at the
// lock file as long as others hold them in a way that excludes this one.
// Does nothing when this process holds the lock already. From here on
// every error report releases it. A turnstile or a lock file that cannot be
// opened or locked for any other reason ends the request.
static void takeLock(enum DataLock wanted)
{
	if (locked)
		return;
	setLockRelease(release_lock);
	setCreationCheck(needExclusiveLock);
	makeFilename(TURNSTILE_NAME);
	int gate = passTurnstile(buffer, wanted);
	if (gate < 0)
		showError(LOCK_ERROR);
	// Where the lock may not be shared (see passTurnstile), a page takes
	// it alone, as every request did before pages shared it.
	if (gate == TURNSTILE_ALONE)
		wanted = DATA_LOCK_EXCLUSIVE;
	makeFilename(LOCK_NAME);
	int held = lockDataDirectory(buffer, wanted);
	if (held < 0)
		showError(LOCK_ERROR);
	locked = 1;
	heldShared = held == DATA_LOCK_SHARED;
}

// The lock alone: for a request that writes.
void get_lock(void)
{
	takeLock(DATA_LOCK_EXCLUSIVE);
}

// The lock shared with the other readers: for a page, which writes only
// where needExclusiveLock lets it.
void get_shared_lock(void)
{
	takeLock(DATA_LOCK_SHARED);
}

// Called before anything is written to the data directory (a file created,
// which dataFile asks through the check handed to it, a slot cleared).
// Under a shared lock nothing may be: the lock is let go and
// ExclusiveLockNeeded thrown, for the job to start again from the start
// under get_lock. Held alone, or not held at all (the tool), it does
// nothing.
void needExclusiveLock(void)
{
	if (!locked || !heldShared)
		return;
	release_lock();
	throw ExclusiveLockNeeded();
}

// Releases the lock when this process holds it. Every data file still open
// is closed first, so that what the request wrote into it is in the file
// before another process, on this machine or another one sharing the
// directory, may open it, on error paths too. The response is not touched:
// it is held by the response module and reaches standard output only after
// the release.
void release_lock(void)
{
	if (!locked)
		return;
	closeDataFiles();
	unlockDataDirectory();
	locked = 0;
	heldShared = 0;
}
