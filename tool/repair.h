// repair: the damage that check finds made good, every readable record kept.
#pragma once

// repair DATADIR: rewrites the damaged files under the lock and prints each
// change; returns 1 when damage is left, 0 otherwise.
int repair(int count, char **words);
extern const char REPAIR_USAGE[];
