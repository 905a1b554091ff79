// The files of a data directory that every edition shares: their names, the
// slot counts and sizes of the table files, the lines of the counter file,
// and the walk of a last-winners ring. The program, the tool and the fuzz
// targets take them from here. (The configuration file's name is the
// edition's, edition/edition.h.)
#pragma once

#include "recordFile.h"

inline constexpr char BEST_TABLE_NAME[] = "theBest.ini";    // the all-time table
inline constexpr char TODAY_TABLE_NAME[] = "bestToday.ini"; // the today table
inline constexpr char LIST_NAME[] = "lastWinner.ini";       // the last-winners list
inline constexpr char COUNTER_NAME[] = "counter.ini";       // the play counter
inline constexpr char LOCK_NAME[] = "Fennor.lockfile";      // the lock file
// the turnstile passed on the way to the lock, no longer than the lock
// file's name, so that a data directory whose lock file's path fits fits it
inline constexpr char TURNSTILE_NAME[] = "Fennor.lockgate";
static_assert(sizeof TURNSTILE_NAME <= sizeof LOCK_NAME, "the turnstile's path fits where the lock file's does");

// A best table holds one record per levelTag 0 to 7 (four levels, tag 0 or
// 1), slot k for levelTag k. The list holds LEVELS position bytes, then one
// ring of RING_SIZE records per level.
enum { LEVELS = 4, BEST_SLOTS = 2 * LEVELS, RING_SIZE = 100, LIST_BASE = LEVELS };
enum { LIST_SLOTS = LEVELS * RING_SIZE };
enum { BEST_TABLE_SIZE = BEST_SLOTS * RECORD_SIZE, LIST_SIZE = LIST_BASE + LIST_SLOTS * RECORD_SIZE };

// The counter file's lines: the total, today's count and the local time of
// the last counted play (year, month, day, hour, minute, weekday).
enum { COUNTER_LINES = 8 };

// The list slot of ring position of level.
inline int listSlot(int level, int position)
{
	return level * RING_SIZE + position;
}

// The ring position a registration writes after position.
inline int nextRingPosition(int position)
{
	return (position + 1) % RING_SIZE;
}

int walkRing(int newest, int (*visit)(int position, void *context), void *context);
