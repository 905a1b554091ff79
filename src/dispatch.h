// The dispatch of a request to its job, shared by every entry: the CGI
// program and the FastCGI responder.
#pragma once

// Hands the request in argc and argv to exactly one job. Never returns:
// every path ends the request through endRequest, with the response sent.
[[noreturn]] void serveRequest(void);

// Lets go of all that a request may still hold when it ended, on any path:
// the lock, the data files' streams (what their buffers still hold is
// dropped, as the end of a process drops it), the response. The settings
// and the site configuration read are kept with the state of their files,
// and serve the next request only while their files stay in that state. An
// entry that serves further requests in the same process calls it after
// each one; afterwards the next request gets the bytes a fresh process
// would.
void endRequestState(void);
