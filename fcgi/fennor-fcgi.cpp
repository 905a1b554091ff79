// The FastCGI responder: the same requests as the CGI program, answered with
// the same bytes, by a process that serves one request after another. A
// request's words come from QUERY_STRING in the command-line form (the words
// a CGI server passes as arguments), its body from the request's standard
// input; the response goes to the request's standard output.
//
//   fennor-fcgi                      the listening socket is standard input
//                                    (spawn-fcgi, a systemd socket unit)
//   fennor-fcgi --listen ADDRESS     a unix socket path or 127.0.0.1:PORT
//               [--workers N]        N pre-forked workers on the socket (1)
//               [--socket-mode M]    the unix socket's mode, octal (0660)
//               [--stop-deadline S]  a stop kills the workers still busy
//                                    after S seconds (15)
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fcgiapp.h>

#include "arguments.h"
#include "body.h"
#include "dispatch.h"
#include "platform/platform.h"
#include "query.h"
#include "requestEnd.h"
#include "response.h"
#include "workers.h"

// The FastCGI convention's descriptor of the listening socket.
enum { CONVENTION_LISTENER = 0 };

static const char USAGE[] =
	"usage: fennor-fcgi [--listen PATH|HOST:PORT [--socket-mode OCTAL]] [--workers N] [--stop-deadline SECONDS]\n";

// How long a stop waits for the requests being served, by default: well
// inside the 90 s after which systemd kills a unit that does not stop.
enum { STOP_DEADLINE = 15 };

// The program's path, argv[0] of every request.
static char *programName;

// The streams of the request being served and what is left of its body.
static FCGX_Stream *requestOut;
static FCGX_Stream *requestIn;
static long long bodyLeft;

// The response's sink: the request's standard output.
static void writeRequestOut(const char *bytes, size_t length)
{
	FCGX_PutStr(bytes, (int)length, requestOut);
}

// The body's source: the request's standard input, never more than
// CONTENT_LENGTH bytes of it when the server gave one.
static size_t readRequestIn(char *bytes, size_t length)
{
	if (bodyLeft >= 0 && (long long)length > bodyLeft)
		length = (size_t)bodyLeft;
	int got = length > 0 ? FCGX_GetStr(bytes, (int)length, requestIn) : 0;
	if (got < 0)
		got = 0;
	if (bodyLeft >= 0)
		bodyLeft -= got;
	return (size_t)got;
}

// CONTENT_LENGTH as a count of bytes, or -1 when absent or not a number.
static long long contentLength(const char *text)
{
	if (text == NULL || *text == '\0')
		return -1;
	char *end;
	errno = 0;
	long long value = strtoll(text, &end, 10);
	if (*end != '\0' || errno != 0 || value < 0)
		return -1;
	return value;
}

// Serves one accepted request: its words as the arguments, its streams as
// the response's sink and the body's source; then lets go of all the request
// held, whatever way it ended.
static void serveOne(FCGX_Request &request)
{
	std::vector<std::string> words = commandLineWords(FCGX_GetParam("QUERY_STRING", request.envp));
	std::vector<char *> vector;
	vector.push_back(programName);
	for (std::string &word : words)
		vector.push_back(&word[0]);
	vector.push_back(NULL);
	argc = (int)vector.size() - 1;
	argv = vector.data();
	remoteAddress = FCGX_GetParam("REMOTE_ADDR", request.envp);

	requestOut = request.out;
	requestIn = request.in;
	bodyLeft = contentLength(FCGX_GetParam("CONTENT_LENGTH", request.envp));
	try {
		serveRequest();
	} catch (const RequestEnd &) {
	} catch (const std::exception &error) {
		fprintf(stderr, "fennor-fcgi: request failed: %s\n", error.what());
	}
	endRequestState();
	argc = 0;
	argv = NULL;
	remoteAddress = NULL;
}

// Set by SIGTERM or SIGINT: the worker ends after its current request.
static volatile sig_atomic_t stopRequested;

static void requestStop(int)
{
	stopRequested = 1;
	FCGX_ShutdownPending();
}

// The worker's loop: accepts requests from listenFd until it is told to
// stop or the socket is shut. It starts with SIGTERM and SIGINT blocked, and
// they stay blocked while a request is served.
static void serveRequests(int listenFd)
{
	struct sigaction action;
	memset(&action, 0, sizeof action);
	action.sa_handler = requestStop;
	sigemptyset(&action.sa_mask);
	sigaction(SIGTERM, &action, NULL);
	sigaction(SIGINT, &action, NULL);
	sigset_t stopSignal;
	sigemptyset(&stopSignal);
	sigaddset(&stopSignal, SIGTERM);
	sigaddset(&stopSignal, SIGINT);

	setResponseSink(writeRequestOut);
	setBodySource(readRequestIn);
	FCGX_Request request;
	if (FCGX_InitRequest(&request, listenFd, 0) != 0)
		_exit(1);
	for (;;) {
		sigprocmask(SIG_UNBLOCK, &stopSignal, NULL);
		if (stopRequested)
			break;
		int accepted = FCGX_Accept_r(&request);
		sigprocmask(SIG_BLOCK, &stopSignal, NULL);
		if (accepted < 0) {
			// The supervisor shuts the socket when it stops the
			// workers; accept then fails with EINVAL.
			if (stopRequested || accepted == -EINVAL)
				break;
			fprintf(stderr, "fennor-fcgi: cannot accept a request: %s\n", strerror(-accepted));
			_exit(1);
		}
		serveOne(request);
		FCGX_Finish_r(&request);
	}
	FCGX_Free(&request, 1);
	_exit(0);
}

int main(int count, char **vector)
{
	programName = vector[0];
	// Until the supervisor takes them a stop or a hangup waits; it is not
	// lost.
	sigset_t held;
	sigemptyset(&held);
	sigaddset(&held, SIGTERM);
	sigaddset(&held, SIGINT);
	sigaddset(&held, SIGHUP);
	sigprocmask(SIG_BLOCK, &held, NULL);
	std::string address;
	unsigned mode = 0660;
	int workerCount = 1, stopDeadline = STOP_DEADLINE;
	for (int i = 1; i < count; i++) {
		std::string option = vector[i];
		if (i + 1 >= count) {
			fputs(USAGE, stderr);
			return 2;
		}
		const char *value = vector[++i];
		char *end;
		if (option == "--listen") {
			address = value;
		} else if (option == "--workers") {
			long n = strtol(value, &end, 10);
			if (*end != '\0' || n < 1 || n > 1024) {
				fputs(USAGE, stderr);
				return 2;
			}
			workerCount = (int)n;
		} else if (option == "--stop-deadline") {
			long n = strtol(value, &end, 10);
			if (*end != '\0' || *value == '\0' || n < 0 || n > 3600) {
				fputs(USAGE, stderr);
				return 2;
			}
			stopDeadline = (int)n;
		} else if (option == "--socket-mode") {
			unsigned long m = strtoul(value, &end, 8);
			if (*end != '\0' || m > 0777) {
				fputs(USAGE, stderr);
				return 2;
			}
			mode = (unsigned)m;
		} else {
			fputs(USAGE, stderr);
			return 2;
		}
	}

	int listenFd = CONVENTION_LISTENER;
	if (!address.empty()) {
		listenFd = openListener(address, mode);
		if (listenFd < 0)
			return 1;
	} else {
		struct stat socketStat;
		int type = 0;
		socklen_t size = sizeof type;
		if (fstat(CONVENTION_LISTENER, &socketStat) != 0 || !S_ISSOCK(socketStat.st_mode) ||
		    getsockopt(CONVENTION_LISTENER, SOL_SOCKET, SO_ACCEPTCONN, &type, &size) != 0 || !type) {
			fputs("fennor-fcgi: standard input is not a listening socket; give --listen\n", stderr);
			fputs(USAGE, stderr);
			return 2;
		}
	}
	// No data file may take the place of a standard stream.
	openStandardStreams();
	if (FCGX_Init() != 0) {
		fputs("fennor-fcgi: the FastCGI library cannot start\n", stderr);
		removeListener();
		return 1;
	}
	int status = superviseWorkers(workerCount, listenFd, stopDeadline, serveRequests);
	removeListener();
	return status;
}
