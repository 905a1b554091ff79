// An interposed library for the fault tests: loaded with LD_PRELOAD into a
// dynamically linked build of the program, it makes the Nth call of one
// stdio function fail, once or from then on.
//
//   FAULT_CALL    the function: fopen, fread, fwrite, fseek, fflush, fclose,
//                 rename, fputs or fgets; "fputs" counts fputc as well, into
//                 which the compiler turns an fputs of one character
//   FAULT_N       which call fails, counted from 1
//   FAULT_MODE    "once": only that call fails; "always": that call and every
//                 later call of the function
//   FAULT_REPORT  a file to which one line "FUNCTION N" is appended for each
//                 failure made, so that a test can tell whether the request
//                 reached call N at all
//   FAULT_SYNC_LOG  a file to which each fsync and fdatasync appends a line
//                 "fsync PATH" (the path of the descriptor) and each rename a
//                 line "rename FROM TO", in the order of the calls, which all
//                 go through
//   FAULT_TIME    a number: time() answers it, the clock of the request
//
// Calls that write to standard output or standard error are neither counted
// nor failed: the response is what the test reads. Reads from standard input
// count like any other read. A failure does nothing of what the call would
// have done, sets errno to EIO and, where the function has one, the stream's
// error indicator; a failing fclose still closes the stream (as fclose always
// does), dropping what its buffer held, as a failed final write would.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace {

struct Config {
	bool read = false;
	char call[16] = "";
	long n = 0;
	bool always = false;
	const char *report = nullptr;
};

Config &config()
{
	static Config c;
	if (!c.read) {
		c.read = true;
		const char *call = getenv("FAULT_CALL");
		const char *n = getenv("FAULT_N");
		const char *mode = getenv("FAULT_MODE");
		if (call != nullptr && strlen(call) < sizeof c.call)
			strcpy(c.call, call);
		c.n = n != nullptr ? strtol(n, nullptr, 10) : 0;
		c.always = mode != nullptr && strcmp(mode, "always") == 0;
		c.report = getenv("FAULT_REPORT");
	}
	return c;
}

// Appends a line to the file that path names, with plain system calls.
void appendLine(const char *path, const char *line, int length)
{
	if (path == nullptr || length < 0)
		return;
	int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
	if (fd < 0)
		return;
	if (write(fd, line, (size_t)length) != length) {
		// Nothing to do: the test then sees no line and fails.
	}
	close(fd);
}

// Appends "function n" to the report file.
void report(const char *function, long n)
{
	char line[64];
	int length = snprintf(line, sizeof line, "%s %ld\n", function, n);
	appendLine(config().report, line, length);
}

// Appends "fsync PATH" for descriptor fd to the sync log.
void logSync(int fd)
{
	char link[64], path[4096], line[4200];
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t size = readlink(link, path, sizeof path - 1);
	path[size > 0 ? size : 0] = '\0';
	appendLine(getenv("FAULT_SYNC_LOG"), line, snprintf(line, sizeof line, "fsync %s\n", path));
}

// Counts one call of function and tells whether it is to fail.
bool failNow(const char *function, long &count)
{
	Config &c = config();
	if (strcmp(c.call, function) != 0)
		return false;
	count++;
	bool fail = c.always ? count >= c.n : count == c.n;
	if (fail)
		report(function, count);
	return fail && c.n > 0;
}

bool isResponse(FILE *stream)
{
	return stream == stdout || stream == stderr;
}

void setError(FILE *stream)
{
	if (stream != nullptr)
		stream->_flags |= _IO_ERR_SEEN;
	errno = EIO;
}

template <typename F> F next(const char *name)
{
	void *symbol = dlsym(RTLD_NEXT, name);
	if (symbol == nullptr)
		abort();
	return reinterpret_cast<F>(symbol);
}

long fopenCount, freadCount, fwriteCount, fseekCount, fflushCount, fcloseCount, renameCount, fputsCount, fgetsCount;

FILE *openStream(const char *name, const char *path, const char *mode)
{
	using Fn = FILE *(*)(const char *, const char *);
	static Fn real = next<Fn>(name);
	if (failNow("fopen", fopenCount)) {
		errno = EIO;
		return nullptr;
	}
	return real(path, mode);
}

} // namespace

extern "C" {

FILE *fopen(const char *path, const char *mode)
{
	return openStream("fopen", path, mode);
}

FILE *fopen64(const char *path, const char *mode)
{
	return openStream("fopen64", path, mode);
}

size_t fread(void *data, size_t size, size_t count, FILE *stream)
{
	using Fn = size_t (*)(void *, size_t, size_t, FILE *);
	static Fn real = next<Fn>("fread");
	if (failNow("fread", freadCount)) {
		setError(stream);
		return 0;
	}
	return real(data, size, count, stream);
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
	using Fn = size_t (*)(const void *, size_t, size_t, FILE *);
	static Fn real = next<Fn>("fwrite");
	if (!isResponse(stream) && failNow("fwrite", fwriteCount)) {
		setError(stream);
		return 0;
	}
	return real(data, size, count, stream);
}

int fseek(FILE *stream, long offset, int whence)
{
	using Fn = int (*)(FILE *, long, int);
	static Fn real = next<Fn>("fseek");
	if (failNow("fseek", fseekCount)) {
		errno = EIO;
		return -1;
	}
	return real(stream, offset, whence);
}

int fflush(FILE *stream)
{
	using Fn = int (*)(FILE *);
	static Fn real = next<Fn>("fflush");
	if (!isResponse(stream) && failNow("fflush", fflushCount)) {
		// A flush of every stream that fails leaves the response to the
		// caller's own flush of standard output.
		setError(stream);
		return EOF;
	}
	return real(stream);
}

int fclose(FILE *stream)
{
	using Fn = int (*)(FILE *);
	static Fn real = next<Fn>("fclose");
	if (!isResponse(stream) && failNow("fclose", fcloseCount)) {
		__fpurge(stream);
		real(stream);
		errno = EIO;
		return EOF;
	}
	return real(stream);
}

int rename(const char *from, const char *to)
{
	using Fn = int (*)(const char *, const char *);
	static Fn real = next<Fn>("rename");
	if (failNow("rename", renameCount)) {
		errno = EIO;
		return -1;
	}
	char line[8200];
	appendLine(getenv("FAULT_SYNC_LOG"), line, snprintf(line, sizeof line, "rename %s %s\n", from, to));
	return real(from, to);
}

int fsync(int fd)
{
	using Fn = int (*)(int);
	static Fn real = next<Fn>("fsync");
	logSync(fd);
	return real(fd);
}

int fdatasync(int fd)
{
	using Fn = int (*)(int);
	static Fn real = next<Fn>("fdatasync");
	logSync(fd);
	return real(fd);
}

time_t time(time_t *clock)
{
	using Fn = time_t (*)(time_t *);
	static Fn real = next<Fn>("time");
	const char *fixed = getenv("FAULT_TIME");
	if (fixed == nullptr)
		return real(clock);
	time_t now = (time_t)strtoll(fixed, nullptr, 10);
	if (clock != nullptr)
		*clock = now;
	return now;
}

int fputs(const char *text, FILE *stream)
{
	using Fn = int (*)(const char *, FILE *);
	static Fn real = next<Fn>("fputs");
	if (!isResponse(stream) && failNow("fputs", fputsCount)) {
		setError(stream);
		return EOF;
	}
	return real(text, stream);
}

int fputc(int c, FILE *stream)
{
	using Fn = int (*)(int, FILE *);
	static Fn real = next<Fn>("fputc");
	if (!isResponse(stream) && failNow("fputs", fputsCount)) {
		setError(stream);
		return EOF;
	}
	return real(c, stream);
}

char *fgets(char *line, int size, FILE *stream)
{
	using Fn = char *(*)(char *, int, FILE *);
	static Fn real = next<Fn>("fgets");
	if (failNow("fgets", fgetsCount)) {
		setError(stream);
		return nullptr;
	}
	return real(line, size, stream);
}

} // extern "C"
