// The exclusive lock on "Fennor.lockfile" in the data directory. A request
// that touches data files takes it once and holds it for its whole job; the
// mechanism (flock, or an exclusive sharing mode) is the platform's.
#include "filelock.h"

#include <cstdio>

#include "buffer.h"
#include "dataDirectory.h"
#include "dataFile.h"
#include "http.h"
#include "messages.h"
#include "misc.h"
#include "platform/platform.h"

// 1 while this process holds the lock.
static int locked;

// Takes the lock, waiting as long as another process holds it. Does nothing
// when this process holds it already. From here on every error report
// releases it. A lock file that cannot be opened or locked for any other
// reason ends the request.
void get_lock(void)
{
	if (locked)
		return;
	setLockRelease(release_lock);
	makeFilename(LOCK_NAME);
	if (lockDataDirectory(buffer) != 0)
		showError(LOCK_ERROR);
	locked = 1;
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
}
