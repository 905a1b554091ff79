// A worker accepts its connections itself and reads each request whole
// before libfcgi does, its begin record, parameters and body: libfcgi's own
// reads block with no time limit, take no bound on a parameter's length
// (in a management record too) and read ahead of the request. The checked
// begin record and parameters go to libfcgi through a socket pair, with the
// end of an empty body; once libfcgi has read them all, the connection takes
// the pair's place under libfcgi's descriptor, and libfcgi writes the
// response on it as usual, reading nothing from it. That hand-over sets
// fields of FCGX_Request that fcgiapp.h marks as the library's own (ipcFd,
// keepConnection); their layout is part of the library's interface. So are
// the error fields of a stream (FCGI_errno, isClosed), which a response
// written past libfcgi's stream sets as libfcgi would on a failed write.
//
// Every wait on the client is bounded: a connection waits for its first
// byte in the worker's poll, beside the socket, and is closed when it stays
// idle for the deadline; from its first byte a timer (SIGALRM) shuts it when
// the request has not arrived whole within the deadline, which ends any read
// that waits for it, in libfcgi too; SO_SNDTIMEO ends a write of libfcgi's
// that waits longer than the deadline, and the responder's own writes of a
// response wait for room in a poll that lasts no longer.
//
// What a request costs besides its job is kept to few system calls: a
// request that has arrived whole when it is looked at (as a web server
// sends it, at once) is read with one look (MSG_PEEK) and one read, and
// needs no timer; the checked records reach libfcgi through a pipe that
// the worker keeps, and libfcgi then writes on the connection itself. The
// workers wait in epoll, where the listening socket is exclusive, so that
// a new connection wakes one waiting worker rather than all of them, and
// the stop signals are read from a signalfd beside it.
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
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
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
	STDOUT = 6,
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
// The most that one look at a connection takes in: a request whose records
// and body are longer is read record by record.
static const size_t PEEK_LIMIT = 16 * 1024;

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

// Where readRequest takes a request's bytes from: the connection itself
// (fd), read as they come, or the bytes that one look at it found, which
// may end before the request does (ranOut).
struct Source {
	int fd;
	const unsigned char *bytes;
	size_t length;
	size_t at;
	int ranOut;
};

// The next length bytes of the source into bytes; 0 when they are not all
// there.
static int take(Source &source, unsigned char *bytes, size_t length)
{
	if (source.fd >= 0)
		return readExactly(source.fd, bytes, length);
	if (source.length - source.at < length) {
		source.ranOut = 1;
		return 0;
	}
	memcpy(bytes, source.bytes + source.at, length);
	source.at += length;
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
// refused, "" when the connection ended before a request began, or NULL;
// from a look that ran out before the request's end, nothing that counts.
static const char *readRequest(Source &source, std::string &records, char *body, size_t &bodyLength)
{
	// Kept from one request to the next, so that the worker's memory does
	// not take and give back up to twice the bound for every request.
	static std::string parameters;
	records.clear();
	parameters.clear();
	bodyLength = 0;
	unsigned char header[HEADER_SIZE], content[65535 + 255];
	for (int type = BEGIN_REQUEST;; type = type == BEGIN_REQUEST ? PARAMS : type) {
		if (!take(source, header, HEADER_SIZE)) {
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
		if (!take(source, content, padded))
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

// The pipe through which the checked records of a request reach libfcgi,
// kept by the worker from one request to the next (-1: none yet, or given
// up after a request that libfcgi did not take), and how much it holds.
// Records that do not fit it go through a socket pair of their own. A pipe
// and not a socket pair: libfcgi shuts a socket down before it closes it
// and then waits up to 2 s for its end, which a kept pair never sends.
static int feedRead = -1, feedWrite = -1;
static size_t feedCapacity;

static void closeFeed(void)
{
	if (feedRead >= 0)
		close(feedRead);
	if (feedWrite >= 0)
		close(feedWrite);
	feedRead = feedWrite = -1;
}

// Opens the pipe when there is none; 1 when there is one.
static int openFeed(void)
{
	if (feedRead >= 0)
		return 1;
	int ends[2];
	if (pipe2(ends, O_CLOEXEC) != 0)
		return 0;
	int capacity = fcntl(ends[0], F_GETPIPE_SZ);
	if (capacity <= 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
		close(ends[0]);
		close(ends[1]);
		return 0;
	}
	feedRead = ends[0];
	feedWrite = ends[1];
	feedCapacity = (size_t)capacity;
	return 1;
}

// Hands the checked records of a request to libfcgi, which reads them as
// from a connection of its own, takes its parameters and an empty body;
// then libfcgi's descriptor is the client's connection. 1 when libfcgi took
// the request. The records end with the empty body's record then.
static int handOver(FCGX_Request &request, int client, std::string &records)
{
	records += std::string{ FASTCGI_VERSION, STDIN, records[2], records[3], 0, 0, 0, 0 };
	// The pipe is empty between requests: libfcgi reads every record of
	// one, up to the empty body that ends them.
	int from = -1;
	if (openFeed() && records.size() <= feedCapacity) {
		if (write(feedWrite, records.data(), records.size()) == (ssize_t)records.size())
			from = feedRead;
		else
			closeFeed();
	}
	if (from < 0) {
		int pair[2];
		if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
			noteDropped(strerror(errno));
			return 0;
		}
		ssize_t written = send(pair[1], records.data(), records.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
		close(pair[1]);
		if (written != (ssize_t)records.size()) {
			close(pair[0]);
			noteDropped("the request's records do not fit the socket pair");
			return 0;
		}
		from = pair[0];
	}
	// libfcgi finishes the last request before it reads the next; kept,
	// it closes no descriptor.
	request.ipcFd = from;
	request.keepConnection = 1;
	if (FCGX_Accept_r(&request) != 0) {
		// libfcgi has closed its descriptor, or this does; the pipe is
		// made anew for the next request.
		if (request.ipcFd >= 0)
			close(request.ipcFd);
		request.ipcFd = -1;
		if (from == feedRead) {
			feedRead = -1;
			closeFeed();
		}
		noteDropped("a request libfcgi does not take");
		return 0;
	}
	// The empty body is read: libfcgi has nothing left to read.
	char none[1];
	while (FCGX_GetStr(none, sizeof none, request.in) > 0)
		;
	if (from != feedRead)
		close(from);
	else if (FCGX_GetError(request.in) != 0)
		closeFeed();
	// libfcgi writes the response where its descriptor points: its
	// streams take the descriptor from the request at every write.
	request.ipcFd = client;
	return 1;
}

// libfcgi's stream sends a response in records of at most 8 KiB, one write
// each, and the web server reads them one by one. A run of at least
// DIRECT_RUN bytes goes past the stream instead: in records of
// DIRECT_RECORD bytes, padded to 8 bytes as libfcgi pads its own, up to
// DIRECT_RECORDS of them a write.
static const size_t DIRECT_RUN = 8 * 1024;
static const size_t DIRECT_RECORD = 32 * 1024;
enum { DIRECT_RECORDS = 8 };

// Writes the count parts whole, from part on, as the client takes them:
// each send takes what the socket has room for, without waiting, and a
// wait for more room ends the write when it lasts the deadline. 0 when a
// send fails, or when the client took nothing more for the deadline
// (errno EAGAIN).
static int writeParts(int fd, struct iovec *part, int count)
{
	while (count > 0) {
		struct msghdr message;
		memset(&message, 0, sizeof message);
		message.msg_iov = part;
		message.msg_iovlen = (size_t)count;
		ssize_t n = sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			struct pollfd room = { fd, POLLOUT, 0 };
			int ready = poll(&room, 1, deadline * 1000);
			if (ready < 0 && errno == EINTR)
				continue;
			if (ready <= 0) {
				if (ready == 0)
					errno = EAGAIN;
				return 0;
			}
			continue;
		}
		if (n <= 0) {
			if (n == 0)
				errno = EIO;
			return 0;
		}
		size_t left = (size_t)n;
		while (count > 0 && left >= part->iov_len) {
			left -= part->iov_len;
			part++;
			count--;
		}
		if (count > 0) {
			part->iov_base = (char *)part->iov_base + left;
			part->iov_len -= left;
		}
	}
	return 1;
}

// Ends the writes of a response whose write failed, as libfcgi would mark
// its stream failed, and shuts the connection for writing: libfcgi still
// writes the end of the response when the stream is closed, which would
// land inside the record cut short; now that write fails at once, and the
// first error stays the stream's. The connection is dropped after.
static void failResponse(FCGX_Request &request, int error)
{
	FCGX_Stream *out = request.out;
	if (out->FCGI_errno == 0)
		out->FCGI_errno = error;
	out->isClosed = 1;
	shutdown(request.ipcFd, SHUT_WR);
}

void writeResponse(FCGX_Request &request, const char *bytes, size_t length)
{
	FCGX_Stream *out = request.out;
	if (length < DIRECT_RUN) {
		FCGX_PutStr(bytes, (int)length, out);
		return;
	}
	// What the stream holds goes first; a stream that failed takes nothing.
	if (out->isClosed)
		return;
	if (FCGX_FFlush(out) != 0) {
		failResponse(request, FCGX_GetError(out));
		return;
	}
	static const char padding[8] = { 0 };
	while (length > 0) {
		unsigned char headers[DIRECT_RECORDS][HEADER_SIZE];
		struct iovec parts[3 * DIRECT_RECORDS];
		int count = 0;
		for (int record = 0; record < DIRECT_RECORDS && length > 0; record++) {
			size_t content = length < DIRECT_RECORD ? length : DIRECT_RECORD;
			size_t pad = (8 - content % 8) % 8;
			unsigned char *header = headers[record];
			header[0] = FASTCGI_VERSION;
			header[1] = STDOUT;
			header[2] = (unsigned char)(request.requestId >> 8);
			header[3] = (unsigned char)request.requestId;
			header[4] = (unsigned char)(content >> 8);
			header[5] = (unsigned char)content;
			header[6] = (unsigned char)pad;
			header[7] = 0;
			parts[count++] = { header, HEADER_SIZE };
			parts[count++] = { (void *)bytes, content };
			if (pad > 0)
				parts[count++] = { (void *)padding, pad };
			bytes += content;
			length -= content;
		}
		if (!writeParts(request.ipcFd, parts, count)) {
			failResponse(request, errno);
			return;
		}
	}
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

// What became of a connection that was looked at: closed (to be closed),
// kept after its request for the next one, or still waiting for its first
// byte.
enum Outcome { DROPPED, KEPT, WAITING };

// Takes length bytes that a look found out of the connection; 0 when the
// connection fails meanwhile.
static int consume(int fd, unsigned char *scratch, size_t length)
{
	while (length > 0) {
		ssize_t n = recv(fd, scratch, length, MSG_DONTWAIT);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return 0;
		length -= (size_t)n;
	}
	return 1;
}

// Serves the request that a connection sends, or drops the connection when
// the request does not come whole within the deadline or is refused. A
// request that is there whole is read at once; one that is not yet is read
// as it comes, under the timer. The connection stays open for the next
// request when the web server asked for it, which starts at the byte after
// this request's last record.
static Outcome serveConnection(int client, FCGX_Request &request, RequestServer serve)
{
	static char body[BODY_LIMIT];
	static unsigned char peeked[PEEK_LIMIT];
	ssize_t seen = recv(client, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
	if (seen < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
		return WAITING;
	// The end of the stream, or a failure, before a request began.
	if (seen <= 0)
		return DROPPED;
	static std::string records;
	size_t got;
	Source look = { -1, peeked, (size_t)seen, 0, 0 };
	const char *refused = readRequest(look, records, body, got);
	if (look.ranOut) {
		timeConnection(client);
		Source connection = { client, NULL, 0, 0, 0 };
		refused = readRequest(connection, records, body, got);
		timeConnection(-1);
	} else if (refused == NULL && !consume(client, peeked, look.at)) {
		return DROPPED;
	}
	if (refused != NULL) {
		if (*refused != '\0')
			noteDropped(refused);
		return DROPPED;
	}
	if (!handOver(request, client, records))
		return DROPPED;
	int keep = request.keepConnection;
	long long length = contentLength(FCGX_GetParam("CONTENT_LENGTH", request.envp));
	if (length >= 0 && (unsigned long long)length < got)
		got = (size_t)length;

	serve(request, body, got);

	// libfcgi sends the end of the response and frees the request, and
	// the connection is closed here, if at all. After a failure libfcgi
	// closes its descriptor: a copy of the connection's then.
	timeConnection(client);
	int sent = FCGX_FClose(request.err) == 0;
	sent = FCGX_FClose(request.out) == 0 && sent;
	int writeError = FCGX_GetError(request.out);
	if (!sent || FCGX_GetError(request.in) != 0)
		request.ipcFd = dup(client);
	request.keepConnection = 1;
	FCGX_Finish_r(&request);
	if (request.ipcFd >= 0 && request.ipcFd != client)
		close(request.ipcFd);
	request.ipcFd = -1;
	// A client that went away is no news; one that stalled is.
	if (deadlinePassed || (!sent && (writeError == EAGAIN || writeError == EWOULDBLOCK)))
		noteDropped("a response not taken within the deadline");
	keep = keep && sent && !deadlinePassed;
	timeConnection(-1);
	return keep ? KEPT : DROPPED;
}

// A connection that waits for a request, since when, and whether the
// worker's epoll watches it yet.
struct Idle {
	int fd;
	long long since; // milliseconds
	int watched;
};

// Holds a connection that waits for a request, watched by poller, closing
// the oldest one held when there are IDLE_LIMIT. One that cannot be
// watched is closed.
static void holdIdle(std::vector<Idle> &idle, int poller, Idle connection)
{
	if (idle.size() >= IDLE_LIMIT) {
		close(idle.front().fd);
		idle.erase(idle.begin());
	}
	if (!connection.watched) {
		struct epoll_event event;
		memset(&event, 0, sizeof event);
		event.events = EPOLLIN;
		event.data.fd = connection.fd;
		if (epoll_ctl(poller, EPOLL_CTL_ADD, connection.fd, &event) != 0) {
			close(connection.fd);
			return;
		}
		connection.watched = 1;
	}
	idle.push_back(connection);
}

// Accepts a connection, its reads and writes bounded by the deadline; -1
// when there is none to take (another worker took it), -2 when the socket
// was shut.
static int acceptOne(int listenFd, int tcp)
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
		if (tcp)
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

// A worker that finds a new connection while a connection it holds has
// a request to serve leaves the new one to another worker, and since the
// listening socket woke it alone, wakes one other that waits by this
// counter, which every worker watches as it watches the socket.
static int handOnFd = -1;

void shareConnections(void)
{
	handOnFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// Adds fd to poller with events; ends the worker when that fails.
static void watch(int poller, int fd, unsigned events)
{
	struct epoll_event event;
	memset(&event, 0, sizeof event);
	event.events = events;
	event.data.fd = fd;
	if (epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event) != 0) {
		fprintf(stderr, "fennor-fcgi: cannot wait for connections: %s\n", strerror(errno));
		_exit(1);
	}
}

void serveConnections(int listenFd, RequestServer serve, const sigset_t &stopSignals)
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
	struct sockaddr_storage address;
	socklen_t addressSize = sizeof address;
	int tcp = getsockname(listenFd, (struct sockaddr *)&address, &addressSize) == 0 &&
		  (address.ss_family == AF_INET || address.ss_family == AF_INET6);

	// A stop signal that comes, while the worker waits or serves, is
	// read from stopFd, which the wait watches.
	int stop = 0;
	int stopFd = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
	int poller = epoll_create1(EPOLL_CLOEXEC);
	if (stopFd < 0 || poller < 0) {
		fprintf(stderr, "fennor-fcgi: cannot wait for connections: %s\n", strerror(errno));
		_exit(1);
	}
	// A new connection wakes one of the workers that wait, not all.
	watch(poller, listenFd, EPOLLIN | EPOLLEXCLUSIVE);
	if (handOnFd >= 0)
		watch(poller, handOnFd, EPOLLIN | EPOLLEXCLUSIVE);
	watch(poller, stopFd, EPOLLIN);
	FCGX_Request request;
	if (FCGX_InitRequest(&request, -1, 0) != 0)
		_exit(1);
	// A connection waits for its request beside the socket, so that one
	// that sends nothing holds no worker.
	std::vector<Idle> idle;
	std::vector<Idle> served;
	std::vector<int> readyFds;
	enum { EVENTS = 64 };
	struct epoll_event events[EVENTS];
	while (!stop) {
		long long now = monotonicMilliseconds(), wait = -1;
		for (const Idle &connection : idle) {
			long long left = connection.since + deadline * 1000LL - now;
			if (wait < 0 || left < wait)
				wait = left > 0 ? left : 0;
		}
		int ready = epoll_wait(poller, events, EVENTS, wait >= 0 ? (int)wait : -1);
		if (ready < 0 && errno != EINTR) {
			fprintf(stderr, "fennor-fcgi: cannot wait for a connection: %s\n", strerror(errno));
			_exit(1);
		}
		int listenReady = 0, listenShut = 0, handedOn = 0;
		readyFds.clear();
		for (int i = 0; i < ready; i++) {
			int fd = events[i].data.fd;
			if (fd == stopFd)
				stop = 1;
			else if (fd == listenFd) {
				listenReady = 1;
				listenShut = (events[i].events & (EPOLLHUP | EPOLLERR)) != 0;
			} else if (fd == handOnFd) {
				uint64_t count;
				if (read(handOnFd, &count, sizeof count) == (ssize_t)sizeof count)
					listenReady = handedOn = 1;
			} else
				readyFds.push_back(fd);
		}
		if (stop)
			break;
		// The connections that sent something are served, those idle
		// past the deadline closed, and a new one is looked at with the
		// rest.
		now = monotonicMilliseconds();
		std::vector<Idle> stillIdle;
		served.clear();
		for (const Idle &connection : idle) {
			int sent = 0;
			for (int fd : readyFds)
				sent = sent || fd == connection.fd;
			if (sent)
				served.push_back(connection);
			else if (now - connection.since >= deadline * 1000LL)
				close(connection.fd);
			else
				stillIdle.push_back(connection);
		}
		idle.swap(stillIdle);
		// The supervisor shuts the socket when it stops the workers.
		if (listenShut)
			break;
		// A new connection taken now would wait behind those: another
		// worker takes it, unless it was handed on to this one already.
		int leftToAnother = 0;
		if (listenReady && !handedOn && !served.empty() && handOnFd >= 0) {
			uint64_t one = 1;
			leftToAnother = write(handOnFd, &one, sizeof one) == (ssize_t)sizeof one;
		}
		if (listenReady && !leftToAnother) {
			int fd = acceptOne(listenFd, tcp);
			if (fd == -2)
				break;
			if (fd >= 0)
				served.push_back({ fd, now, 0 });
		}
		for (const Idle &connection : served) {
			Outcome outcome = stop ? DROPPED : serveConnection(connection.fd, request, serve);
			if (outcome == DROPPED)
				close(connection.fd);
			else if (outcome == KEPT)
				holdIdle(idle, poller, { connection.fd, monotonicMilliseconds(), connection.watched });
			else
				holdIdle(idle, poller, connection);
		}
	}
	for (const Idle &connection : idle)
		close(connection.fd);
	FCGX_Free(&request, 0);
	closeFeed();
	close(poller);
	close(stopFd);
}
