// The play counter.
#include "counter.h"

#include "Fennor.h"
#include "filelock.h"
#include "http.h"

void addCounter(void)
{
	get_lock();
	if (argc != 4)
		showError("Wrong args in count player function.");
	release_lock();
}
