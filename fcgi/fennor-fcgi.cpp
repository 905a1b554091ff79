// The FastCGI responder: the same requests as the CGI program, answered with
// the same bytes, by a process that serves one request after another. A
// request's words come from QUERY_STRING in the command-line form (the words
// a CGI server passes as arguments), its body from the request's standard
// input; the response goes to the request's standard output.
//
//   fennor-fcgi                      the listening socket is standard input
//                                    (spawn-fcgi, a systemd socket unit)
//   fennor-fcgi --listen ADDRESS     a unix socket path or 127.0.0.1:PORT
//               [--workers N]        N pre-forked workers on the socket
//                                    (default: one for each online CPU)
//               [--socket-mode M]    the unix socket's mode, octal (0660)
//               [--stop-deadline S]  a stop kills the workers still busy
//                                    after S seconds (15)
//               [--timeout S]        the deadline of each wait on a client (10)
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
#include "connection.h"
#include "dispatch.h"
#include "platform/localTime.h"
#include "platform/platform.h"
#include "query.h"
#include "requestEnd.h"
#include "response.h"
#include "workers.h"

// The FastCGI convention's descriptor of the listening socket.
enum { CONVENTION_LISTENER = 0 };

// The most workers --workers may ask for.
enum { MAX_WORKERS = 1024 };

static const char USAGE[] =
	"usage: fennor-fcgi [--listen PATH|HOST:PORT [--socket-mode OCTAL]] [--workers N] [--stop-deadline SECONDS]\n"
	"       [--timeout SECONDS]\n";

// How long a stop waits for the requests being served, by default: well
// inside the 90 s after which systemd kills a unit that does not stop.
enum { STOP_DEADLINE = 15 };

// The program's path, argv[0] of every request.
static char *programName;

// The request being served, and what is left of its body, read whole
// before the request is served.
static FCGX_Request *served;
static const char *bodyLeft;
static size_t bodyLeftLength;

// The response's sink: the request's standard output.
static void writeRequestOut(const char *bytes, size_t length)
{
	writeResponse(*served, bytes, length);
}

// The body's source: the body read for the request.
static size_t readRequestIn(char *bytes, size_t length)
{
	if (length > bodyLeftLength)
		length = bodyLeftLength;
	memcpy(bytes, bodyLeft, length);
	bodyLeft += length;
	bodyLeftLength -= length;
	return length;
}

// Serves one request: its words as the arguments, its output as the
// response's sink, its body as the body's source; then lets go of all the
// request held, whatever way it ended.
static void serveOne(FCGX_Request &request, const char *body, size_t bodyLength)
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

	served = &request;
	bodyLeft = body;
	bodyLeftLength = bodyLength;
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

// The number of online processors, within the bounds of --workers.
static int onlineProcessors(void)
{
	long count = sysconf(_SC_NPROCESSORS_ONLN);
	return count < 1 ? 1 : count > MAX_WORKERS ? MAX_WORKERS : (int)count;
}

// The worker's loop: serves the connections of listenFd until SIGTERM or
// SIGINT comes, which ends it after its current request, or the socket is
// shut. Both are blocked when it starts, and stay so. It takes the machine's
// time zone as it starts, so that a hangup's new workers take a zone that
// changed.
static void serveRequests(int listenFd)
{
	sigset_t stopSignals;
	sigemptyset(&stopSignals);
	sigaddset(&stopSignals, SIGTERM);
	sigaddset(&stopSignals, SIGINT);
	sigprocmask(SIG_BLOCK, &stopSignals, NULL);
	loadTimeZone();

	setResponseSink(writeRequestOut);
	setBodySource(readRequestIn);
	serveConnections(listenFd, serveOne, stopSignals);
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
	int workerCount = 0, stopDeadline = STOP_DEADLINE;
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
			if (*end != '\0' || n < 1 || n > MAX_WORKERS) {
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
		} else if (option == "--timeout") {
			long n = strtol(value, &end, 10);
			if (*end != '\0' || n < 1 || n > LONGEST_DEADLINE) {
				fputs(USAGE, stderr);
				return 2;
			}
			setDeadline((int)n);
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
	// The lock of a data directory lets one page or count through at a
	// time; while it is held, the other workers read requests, answer
	// them and wait out libfcgi's closing handshake, so one worker a CPU
	// keeps the lock busy.
	if (workerCount == 0)
		workerCount = onlineProcessors();
	shareConnections();
	int status = superviseWorkers(workerCount, listenFd, stopDeadline, serveRequests);
	removeListener();
	return status;
}
