// The dispatch of a request: argv[1] is the data directory, argv[2] a
// function name or the index of a page template.
#include "dispatch.h"

#include <cstring>

#include "arguments.h"
#include "counter.h"
#include "http.h"
#include "messages.h"
#include "page.h"
#include "register.h"
#include "response.h"
#include "text.h"

static const char FUNCTION_PREFIX[] = "function_";

// Each job starts with its kind set, for the line a refusal leaves in the
// server's log; a request that names no job has none.
void serveRequest(void)
{
	if (argc <= 2) {
		setRequestKind(REQUEST_PAGE);
		showBestTime();
	}

	if (startFrom(argv[2], FUNCTION_PREFIX)) {
		const char *name = argv[2] + sizeof FUNCTION_PREFIX - 1;

		writeTextContent();
		if (strcmp(name, "isbest") == 0) {
			setRequestKind(REQUEST_BEST_TIME);
			if (argc != 6)
				showError(WRONG_ARGS_ISBEST);
			responseLine(BEST_TIME_ANSWER);
		} else if (strcmp(name, "register") == 0) {
			setRequestKind(REQUEST_REGISTRATION);
			regist();
		} else if (strcmp(name, "count") == 0) {
			setRequestKind(REQUEST_COUNT);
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
	setRequestKind(REQUEST_PAGE);
	showBestTime();
}

// Every report has released the lock already; only a request cut short by
// something else still holds it here.
void endRequestState(void)
{
	forgetDataDirectoryState();
	resetHttp();
	resetResponse();
}
