// The entry of every request. The web server passes the words of the query as
// arguments, or only the query itself in QUERY_STRING; argv[1] is the data
// directory, argv[2] a function name or the index of a page template.
#include <cstdio>
#include <cstring>

#include "arguments.h"
#include "counter.h"
#include "http.h"
#include "messages.h"
#include "page.h"
#include "platform/platform.h"
#include "query.h"
#include "register.h"
#include "response.h"
#include "text.h"

static const char FUNCTION_PREFIX[] = "function_";

// Stores the arguments, or the query's words when the server passed none,
// and hands the request to exactly one job. Every path ends the process with
// status 0 through endRequest; success and failure show in the body only.
int main(int count, char **vector)
{
	openStandardStreams();
	argc = count;
	argv = vector;
	takeQueryWords(argc, argv);

	if (argc <= 2)
		showBestTime();

	if (startFrom(argv[2], FUNCTION_PREFIX)) {
		const char *name = argv[2] + sizeof FUNCTION_PREFIX - 1;

		writeTextContent();
		if (strcmp(name, "isbest") == 0) {
			if (argc != 6)
				showError(WRONG_ARGS_ISBEST);
			responseLine(BEST_TIME_ANSWER);
		} else if (strcmp(name, "register") == 0) {
			regist();
		} else if (strcmp(name, "count") == 0) {
			addCounter();
		} else {
			showError(UNKNOWN_REQUEST);
		}
		endRequest();
	}

	if (argc > 3) {
		writeTextContent();
		showError(UNKNOWN_REQUEST);
	}
	showBestTime();
}
