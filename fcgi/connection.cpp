// A worker accepts its connections itself and reads each request whole
// before libfcgi does, its begin record, parameters and body: libfcgi's own
// reads block with no time limit, take no bound on a parameter's length
// (in a management record too) and read ahead of the request. The checked
// begin record and parameters go to libfcgi through a socket pair, with the
// end of an empty body; once libfcgi has read them all, the connection takes
// the pair's place under libfcgi's descriptor, and libfcgi writes the
// response on it as usual, reading nothing from it. That hand-over sets
// fields of FCGX_Request that fcgiapp.h marks as the library's own (ipcFd,
// keepConnection); their layout is part of the library's interface.
//
// Every wait on the client is bounded: a connection waits for its first
// byte in the worker's poll, beside the socket, and is closed when it stays
// idle for the deadline; from its first byte a timer (SIGALRM) shuts it when
// the request has not arrived whole within the deadline, which ends any read
// that waits for it, in libfcgi too; SO_SNDTIMEO ends a write of the
// response that waits longer than the deadline.
#include "connection.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

// The record layout: an 8-byte header (version, type, request id high and
// low, content length high and low, padding length, reserved), then the
// content and the padding.
enum {
	HEADER_SIZE = 8,
	FASTCGI_VERSION = 1,
	BEGIN_REQUEST = 1,
	PARAMS = 4,
	STDIN = 5,
	BEGIN_BODY_SIZE = 8,
};

// What a request may send, beyond anything a web server sends: all its
// parameters' names and values with their lengths, the query, and all the
// bytes of the records that carry them.
static const size_t PARAMS_LIMIT = 64 * 1024;
static const size_t QUERY_LIMIT = 32 * 1024;
static const size_t RECORDS_LIMIT = PARAMS_LIMIT + 8 * 1024;
// The part of a body kept for the request (a registration is 726 bytes);
// the rest is read and dropped.
static const size_t BODY_LIMIT = 64 * 1024;
// Idle connections a worker holds (new ones that have sent nothing yet and
// kept ones); the oldest is closed for one more.
static const size_t IDLE_LIMIT = 32;
// The shortest time between two lines about dropped connections.
static const long LOG_PAUSE = 60;

static int deadline = DEFAULT_DEADLINE;

void setDeadline(int seconds)
{
	deadline = seconds;
}

// The connection the timer shuts, and whether it did.
static volatile sig_atomic_t timedConnection = -1;
static volatile sig_atomic_t deadlinePassed;

static void shutTimedConnection(int)
{
	deadlinePassed = 1;
	int fd = timedConnection;
	if (fd >= 0)
		shutdown(fd, SHUT_RDWR);
}

// Arms the timer for fd, or stops it (fd -1).
static void timeConnection(int fd)
{
	struct itimerval timer;
	memset(&timer, 0, sizeof timer);
	if (fd < 0) {
		setitimer(ITIMER_REAL, &timer, NULL);
		timedConnection = -1;
		return;
	}
	deadlinePassed = 0;
	timedConnection = fd;
	timer.it_value.tv_sec = deadline;
	setitimer(ITIMER_REAL, &timer, NULL);
}

static long long monotonicMilliseconds(void)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Writes why a connection was dropped to standard error, at most one line a
// LOG_PAUSE with the count of those left out, so that a stream of bad
// clients does not fill the log.
static void noteDropped(const char *why)
{
	static long long lastLine = -LOG_PAUSE * 1000;
	static unsigned long leftOut;
	long long now = monotonicMilliseconds();
	if (now - lastLine < LOG_PAUSE * 1000) {
		leftOut++;
		return;
	}
	if (leftOut > 0)
		fprintf(stderr, "fennor-fcgi: connection dropped: %s (%lu more dropped since the last line)\n", why,
			leftOut);
	else
		fprintf(stderr, "fennor-fcgi: connection dropped: %s\n", why);
	lastLine = now;
	leftOut = 0;
}

// Reads exactly length bytes; 0 at the end of the stream, on an error or
// when the timer shut the connection.
static int readExactly(int fd, unsigned char *bytes, size_t length)
{
	size_t got = 0;
	while (got < length) {
		ssize_t n = recv(fd, bytes + got, length - got, 0);
		if (n > 0)
			got += (size_t)n;
		else if (n < 0 && errno == EINTR && !deadlinePassed)
			continue;
		else
			return 0;
	}
	return 1;
}

// A name's or a value's length in a parameters stream: one byte below 128,
// else four with the top bit set. 0 when the stream ends first.
static int pairLength(const std::string &stream, size_t &at, size_t &length)
{
	if (at >= stream.size())
		return 0;
	unsigned char first = (unsigned char)stream[at];
	if (first < 0x80) {
		length = first;
		at++;
		return 1;
	}
	if (stream.size() - at < 4)
		return 0;
	length = ((size_t)(first & 0x7f) << 24) | ((size_t)(unsigned char)stream[at + 1] << 16) |
		 ((size_t)(unsigned char)stream[at + 2] << 8) | (unsigned char)stream[at + 3];
	at += 4;
	return 1;
}

// Checks a request's parameters: every name and value within the stream,
// the query within its limit. Returns why it is refused, or NULL.
static const char *checkParameters(const std::string &stream)
{
	static const char QUERY[] = "QUERY_STRING";
	for (size_t at = 0; at < stream.size();) {
		size_t nameLength, valueLength;
		if (!pairLength(stream, at, nameLength) || !pairLength(stream, at, valueLength) ||
		    nameLength > stream.size() - at || valueLength > stream.size() - at - nameLength)
			return "a parameter's length beyond its records";
		if (nameLength == sizeof QUERY - 1 && stream.compare(at, nameLength, QUERY) == 0 &&
		    valueLength > QUERY_LIMIT)
			return "a query longer than 32 KiB";
		at += nameLength + valueLength;
	}
	return NULL;
}

// Reads a whole request: its begin record and parameter records up to the
// empty one that ends them, into records as they came, then its body's
// records up to the empty one, the first BODY_LIMIT bytes of the body into
// body. No other record may come between them. Returns why the request is
// refused, "" when the connection ended before a request began, or NULL.
static const char *readRequest(int fd, std::string &records, char *body, size_t &bodyLength)
{
	records.clear();
	bodyLength = 0;
	std::string parameters;
	unsigned char header[HEADER_SIZE], content[65535 + 255];
	for (int type = BEGIN_REQUEST;; type = type == BEGIN_REQUEST ? PARAMS : type) {
		if (!readExactly(fd, header, HEADER_SIZE)) {
			if (deadlinePassed)
				return "no whole request within the deadline";
			return type == BEGIN_REQUEST ? "" : "the connection ended within a request";
		}
		size_t length = (size_t)header[4] << 8 | header[5], padded = length + header[6];
		if (header[0] != FASTCGI_VERSION || header[1] != type || (type == BEGIN_REQUEST && length != BEGIN_BODY_SIZE) ||
		    (type != BEGIN_REQUEST && (header[2] != (unsigned char)records[2] || header[3] != (unsigned char)records[3])))
			return "not a FastCGI request";
		if (type == PARAMS &&
		    (records.size() + HEADER_SIZE + padded > RECORDS_LIMIT || parameters.size() + length > PARAMS_LIMIT))
			return "parameters longer than 64 KiB";
		if (!readExactly(fd, content, padded))
			return deadlinePassed ? "no whole request within the deadline" : "the connection ended within a request";
		if (type == STDIN) {
			if (length == 0)
				return NULL;
			size_t kept = length < BODY_LIMIT - bodyLength ? length : BODY_LIMIT - bodyLength;
			memcpy(body + bodyLength, content, kept);
			bodyLength += kept;
			continue;
		}
		records.append((const char *)header, HEADER_SIZE);
		records.append((const char *)content, padded);
		if (type == PARAMS && length == 0) {
			const char *refused = checkParameters(parameters);
			if (refused != NULL)
				return refused;
			type = STDIN;
		} else if (type == PARAMS) {
			parameters.append((const char *)content, length);
		}
	}
}

// Hands the checked records of a request to libfcgi, which reads them as
// from a connection of its own, takes its parameters and an empty body;
// then the client's connection takes that connection's descriptor. 1 when
// libfcgi took the request.
static int handOver(FCGX_Request &request, int client, std::string records)
{
	int pair[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
		noteDropped(strerror(errno));
		return 0;
	}
	records += std::string{ FASTCGI_VERSION, STDIN, records[2], records[3], 0, 0, 0, 0 };
	ssize_t written = send(pair[1], records.data(), records.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
	close(pair[1]);
	if (written != (ssize_t)records.size()) {
		close(pair[0]);
		noteDropped("the request's records do not fit the socket pair");
		return 0;
	}
	// libfcgi finishes the last request before it reads the next; kept,
	// it closes no descriptor.
	request.ipcFd = pair[0];
	request.keepConnection = 1;
	if (FCGX_Accept_r(&request) != 0) {
		if (request.ipcFd >= 0)
			close(request.ipcFd);
		request.ipcFd = -1;
		noteDropped("a request libfcgi does not take");
		return 0;
	}
	// The empty body is read from the pair: libfcgi has nothing left to
	// read.
	char none[1];
	while (FCGX_GetStr(none, sizeof none, request.in) > 0)
		;
	if (dup2(client, request.ipcFd) < 0) {
		noteDropped(strerror(errno));
		return 0;
	}
	return 1;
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

// Serves the request that a connection sends, or drops the connection when
// the request does not come whole within the deadline or is refused;
// returns 1 when the connection stays open for the next, which starts at
// the byte after this request's last record.
static int serveConnection(int client, FCGX_Request &request, RequestServer serve)
{
	static char body[BODY_LIMIT];
	timeConnection(client);
	std::string records;
	size_t got;
	const char *refused = readRequest(client, records, body, got);
	timeConnection(-1);
	if (refused != NULL) {
		if (*refused != '\0')
			noteDropped(refused);
		return 0;
	}
	if (!handOver(request, client, records))
		return 0;
	int keep = request.keepConnection;
	long long length = contentLength(FCGX_GetParam("CONTENT_LENGTH", request.envp));
	if (length >= 0 && (unsigned long long)length < got)
		got = (size_t)length;

	serve(request, body, got);

	// libfcgi sends the end of the response and frees the request, and
	// the connection is closed here, if at all.
	timeConnection(client);
	int sent = FCGX_FClose(request.err) == 0;
	sent = FCGX_FClose(request.out) == 0 && sent;
	int writeError = FCGX_GetError(request.out);
	request.keepConnection = 1;
	FCGX_Finish_r(&request);
	if (request.ipcFd >= 0)
		close(request.ipcFd);
	request.ipcFd = -1;
	// A client that went away is no news; one that stalled is.
	if (deadlinePassed || (!sent && (writeError == EAGAIN || writeError == EWOULDBLOCK)))
		noteDropped("a response not taken within the deadline");
	keep = keep && sent && !deadlinePassed;
	timeConnection(-1);
	return keep;
}

// A connection that waits for a request, and since when.
struct Idle {
	int fd;
	long long since; // milliseconds
};

// Holds a connection that waits for a request, closing the oldest one
// held when there are IDLE_LIMIT.
static void holdIdle(std::vector<Idle> &idle, int fd)
{
	if (idle.size() >= IDLE_LIMIT) {
		close(idle.front().fd);
		idle.erase(idle.begin());
	}
	idle.push_back({ fd, monotonicMilliseconds() });
}

// Accepts a connection, its reads and writes bounded by the deadline; -1
// when there is none to take (another worker took it), -2 when the socket
// was shut.
static int acceptOne(int listenFd)
{
	int fd = accept4(listenFd, NULL, NULL, SOCK_CLOEXEC);
	if (fd >= 0) {
		struct timeval wait;
		memset(&wait, 0, sizeof wait);
		wait.tv_sec = deadline;
		setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
		setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
		// Records are written whole; none waits for an answer.
		int on = 1;
		setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
		return fd;
	}
	if (errno == EINVAL)
		return -2;
	if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED && errno != EPROTO) {
		fprintf(stderr, "fennor-fcgi: cannot accept a connection: %s\n", strerror(errno));
		// Out of descriptors, say: not faster than once a second.
		if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
			sleep(1);
		else
			_exit(1);
	}
	return -1;
}

void serveConnections(int listenFd, RequestServer serve, volatile sig_atomic_t &stop, const sigset_t &waitMask)
{
	struct sigaction action;
	memset(&action, 0, sizeof action);
	action.sa_handler = shutTimedConnection;
	action.sa_flags = SA_RESTART;
	sigemptyset(&action.sa_mask);
	sigaction(SIGALRM, &action, NULL);
	signal(SIGPIPE, SIG_IGN);
	// The workers share the socket; the one that loses the race for a
	// connection goes back to waiting.
	fcntl(listenFd, F_SETFL, fcntl(listenFd, F_GETFL) | O_NONBLOCK);

	// A stop signal that arrives while ppoll finds a connection ready
	// stays pending: it is looked for after every wait.
	sigset_t blocked;
	sigprocmask(SIG_BLOCK, NULL, &blocked);
	FCGX_Request request;
	if (FCGX_InitRequest(&request, -1, 0) != 0)
		_exit(1);
	// A connection waits for its request beside the socket, so that one
	// that sends nothing holds no worker.
	std::vector<Idle> idle;
	std::vector<struct pollfd> waiting;
	while (!stop) {
		waiting.assign(1, { listenFd, POLLIN, 0 });
		long long now = monotonicMilliseconds(), wait = -1;
		for (const Idle &connection : idle) {
			waiting.push_back({ connection.fd, POLLIN, 0 });
			long long left = connection.since + deadline * 1000LL - now;
			if (wait < 0 || left < wait)
				wait = left > 0 ? left : 0;
		}
		struct timespec timeout = { (time_t)(wait / 1000), (long)(wait % 1000) * 1000000 };
		int ready = ppoll(waiting.data(), waiting.size(), wait >= 0 ? &timeout : NULL, &waitMask);
		if (ready < 0 && errno != EINTR) {
			fprintf(stderr, "fennor-fcgi: cannot wait for a connection: %s\n", strerror(errno));
			_exit(1);
		}
		sigset_t pending;
		sigpending(&pending);
		for (int number = 1; number < NSIG; number++)
			if (sigismember(&pending, number) == 1 && sigismember(&blocked, number) == 1 &&
			    sigismember(&waitMask, number) == 0)
				stop = 1;
		if (stop)
			break;
		// The connections that sent something are served, those idle
		// past the deadline closed, and a new one waits with the rest.
		now = monotonicMilliseconds();
		std::vector<Idle> stillIdle;
		std::vector<int> served;
		for (size_t i = 0; i < idle.size(); i++) {
			if (ready > 0 && waiting[i + 1].revents != 0)
				served.push_back(idle[i].fd);
			else if (now - idle[i].since >= deadline * 1000LL)
				close(idle[i].fd);
			else
				stillIdle.push_back(idle[i]);
		}
		idle.swap(stillIdle);
		// The supervisor shuts the socket when it stops the workers.
		if (ready > 0 && (waiting[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
			break;
		if (ready > 0 && waiting[0].revents != 0) {
			int fd = acceptOne(listenFd);
			if (fd == -2)
				break;
			if (fd >= 0)
				holdIdle(idle, fd);
		}
		for (int fd : served) {
			if (stop || !serveConnection(fd, request, serve))
				close(fd);
			else
				holdIdle(idle, fd);
		}
	}
	for (const Idle &connection : idle)
		close(connection.fd);
	FCGX_Free(&request, 0);
}
