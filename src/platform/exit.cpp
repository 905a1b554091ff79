// The end of every request's process.
#include "platform/exit.h"

#include <cstdio>
#include <cstdlib>

// Ends the process with status 0 once the response is out. Other streams are
// not flushed here: whatever a data file's stream still holds after the lock
// was released (release_lock closes them all) would reach the file unlocked,
// so it is dropped.
void endProcess(void)
{
	fflush(stdout);
	_Exit(0);
}
