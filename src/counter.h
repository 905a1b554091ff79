// The play counter: the counter file, counting a play, loading the counts.
#pragma once

void addCounter(void);
