// The play counter: the counter file "counter.ini", counting a play, and
// loading the counts for pages.
#pragma once

// The loaded counts and the local time of the last counted play (years
// since 1900, months from 0, Sunday = 0), set by getCounter.
extern int countNumber;
extern int countNumberToday;
extern int year;
extern int month;
extern int day;
extern int hour;
extern int minute;
extern int weekDay;

void addCounter(void);
void getCounter(int flag);

// Forgets the counter file's stream, which the release of the lock has
// closed (closeDataFiles), and the counts.
void closeCounter(void);
