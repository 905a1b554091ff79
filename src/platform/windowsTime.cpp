// The Windows side of the local time: the runtime's localtime, which reads
// no file for the zone (it takes TZ or the system's setting), copied out of
// its buffer, and _tzset to take the zone anew.
#include "platform/localTime.h"

int localTime(time_t clock, struct tm *local)
{
	const struct tm *broken = localtime(&clock);
	if (broken == NULL)
		return -1;
	*local = *broken;
	return 0;
}

// Whether the process took the zone: at a loadTimeZone, or at the first
// takeTimeZone.
static int zoneTaken;

void loadTimeZone(void)
{
	_tzset();
	zoneTaken = 1;
}

void takeTimeZone(void)
{
	if (!zoneTaken)
		loadTimeZone();
}
