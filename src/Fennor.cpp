// The entry of every request's process. The web server passes the words of
// the query as arguments, or only the query itself in QUERY_STRING.
#include <cstdlib>

#include "arguments.h"
#include "dispatch.h"
#include "platform/platform.h"
#include "query.h"

// Stores the arguments, or the query's words when the server passed none,
// and the client's address,
// and hands the request to exactly one job. Every path ends the process with
// status 0 through endRequest; success and failure show in the body only.
int main(int count, char **vector)
{
	openStandardStreams();
	argc = count;
	argv = vector;
	remoteAddress = getenv("REMOTE_ADDR");
	takeQueryWords(argc, argv);
	serveRequest();
}
