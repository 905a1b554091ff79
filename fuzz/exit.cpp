// The end of a request in the fuzz builds: instead of ending the process,
// return control to the harness, unwinding the frames of the request on the
// way (their strings and other locals are destroyed). The harness catches
// fuzz::ProcessEnd around every request it runs.
#include "platform/exit.h"

#include "harness.h"

void endProcess(void)
{
	throw fuzz::ProcessEnd();
}
