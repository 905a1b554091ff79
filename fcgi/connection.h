// The connections of one worker of the FastCGI responder: accepted from the
// listening socket, each request checked in front of libfcgi and handed to
// it, and every wait on a client bounded by the deadline.
#pragma once

#include <csignal>
#include <cstddef>

#include <fcgiapp.h>

// The deadline in seconds: the longest a client may take to send a whole
// request from its first byte (its begin record, parameters and body), to
// take one write of the response, or to begin a request on a connection,
// new or kept, that waits idle.
enum { DEFAULT_DEADLINE = 10, LONGEST_DEADLINE = 3600 };
void setDeadline(int seconds);

// Serves one request: its parameters are in request.envp, the first
// bodyLength bytes of its body (never more than CONTENT_LENGTH) in body; the
// response goes to request.out. Nothing it does waits on the client but the
// writes of the response.
typedef void (*RequestServer)(FCGX_Request &request, const char *body, size_t bodyLength);

// Appends bytes to the response of request, on its standard output: few
// bytes to libfcgi's stream, a longer run straight to the connection in
// records larger than the stream's, after what the stream holds. A failed
// write fails the stream, as libfcgi's own do.
void writeResponse(FCGX_Request &request, const char *bytes, size_t length);

// Makes what the workers share to hand a new connection on to one another;
// called once, before the workers start.
void shareConnections(void);

// Accepts connections from listenFd and serves their requests one at a
// time, until one of stopSignals comes or the socket is shut. A new
// connection, and one kept after its request when the web server asked for
// it, waits idle beside the socket until it sends a request. The stop
// signals are blocked, and stay so: one that comes while a request is
// served ends the loop after it.
void serveConnections(int listenFd, RequestServer serve, const sigset_t &stopSignals);
