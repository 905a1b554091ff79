// The end of every request in the FastCGI responder: the response was sent
// to the request's stream; control returns to the worker's loop.
#include "platform/exit.h"

#include "requestEnd.h"

void endProcess(void)
{
	throw RequestEnd();
}
