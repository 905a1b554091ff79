// The walk of a last-winners ring, shared by the pages and the tool.
#include "dataDirectory.h"

// Visits the ring positions newest first: from newest back to 0, then on
// from 99, until visit returns 0 or the whole ring is visited. Returns how
// many positions visit accepted. newest is 0 to 99; the caller checks the
// position byte.
int walkRing(int newest, int (*visit)(int position, void *context), void *context)
{
	int accepted = 0;
	for (int back = 0; back < RING_SIZE; back++) {
		if (!visit((newest - back + RING_SIZE) % RING_SIZE, context))
			break;
		accepted++;
	}
	return accepted;
}
