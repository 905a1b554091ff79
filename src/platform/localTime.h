// The local time of the machine's time zone, the platform's way. In the
// leaf, beside the record stamping that calls it.
#pragma once

#include <ctime>

// Breaks clock down into local time into *local: 0, or -1 when it cannot
// (a clock beyond what the broken-down time holds). The time zone is the
// one the process took at its first conversion or at the last
// loadTimeZone, not looked up again for each call, so that a request looks
// at no file for it.
int localTime(time_t clock, struct tm *local);

// Takes the machine's time zone anew (TZ, else the system's zone), for the
// conversions that follow; a process that serves many requests calls it
// when it starts.
void loadTimeZone(void);

// Takes the machine's time zone unless the process took it already: a
// request that converts the clock under the lock calls it before it takes
// the lock, so that the zone's file is not read while the lock is held.
void takeTimeZone(void);
