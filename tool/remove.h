// remove: games taken out of the best tables and the last-winners rings.
#pragma once

// remove DATADIR [--level L] [--slot N] [--name TEXT] [--score-below S]
// [--dry-run]: takes the matching games out under the lock and prints what
// went and what took each freed best slot; returns 0.
int removeGames(int count, char **words);
extern const char REMOVE_USAGE[];
