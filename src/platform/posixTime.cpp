// The POSIX side of the local time: localtime_r, which takes the time zone
// once (glibc's localtime looks at /etc/localtime again at every call), and
// tzset to take it anew.
#include "platform/localTime.h"

int localTime(time_t clock, struct tm *local)
{
	return localtime_r(&clock, local) != NULL ? 0 : -1;
}

// Whether the process took the zone: at a loadTimeZone, or at the first
// takeTimeZone.
static int zoneTaken;

void loadTimeZone(void)
{
	tzset();
	zoneTaken = 1;
}

void takeTimeZone(void)
{
	if (!zoneTaken)
		loadTimeZone();
}
