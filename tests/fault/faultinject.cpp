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
//   FAULT_REPORT  a file to which one line "FUNCTION N FILE" is appended for
//                 each failure made, so that a test can tell whether the
//                 request reached call N at all and on which file it failed:
//                 the path that fopen or rename was given, the file a
//                 stream's descriptor names, or "*" for a flush of every
//                 stream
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

// The file that stream's descriptor names, into name.
void streamFile(FILE *stream, char *name, size_t size)
{
	char link[64];
	snprintf(link, sizeof link, "/proc/self/fd/%d", stream != nullptr ? fileno(stream) : -1);
	ssize_t length = stream != nullptr ? readlink(link, name, size - 1) : -1;
	if (length < 0)
		length = snprintf(name, size, "%s", stream != nullptr ? "?" : "*");
	name[length] = '\0';
}

// Appends "function n file" to the report file, with plain system calls.
void report(const char *function, long n, const char *file)
{
	const char *path = config().report;
	if (path == nullptr)
		return;
	char line[4200];
	int length = snprintf(line, sizeof line, "%s %ld %.4096s\n", function, n, file);
	int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
	if (fd < 0)
		return;
	if (write(fd, line, (size_t)length) != length) {
		// Nothing to do: the test then sees no report and fails.
	}
	close(fd);
}

// Counts one call of function, on the file path names or else on stream,
// and tells whether it is to fail.
bool failNow(const char *function, long &count, const char *path, FILE *stream = nullptr)
{
	Config &c = config();
	if (strcmp(c.call, function) != 0)
		return false;
	count++;
	bool fail = c.always ? count >= c.n : count == c.n;
	if (fail) {
		char name[4097];
		if (path != nullptr)
			snprintf(name, sizeof name, "%s", path);
		else
			streamFile(stream, name, sizeof name);
		report(function, count, name);
	}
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
	if (failNow("fopen", fopenCount, path)) {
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
	if (failNow("fread", freadCount, nullptr, stream)) {
		setError(stream);
		return 0;
	}
	return real(data, size, count, stream);
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
	using Fn = size_t (*)(const void *, size_t, size_t, FILE *);
	static Fn real = next<Fn>("fwrite");
	if (!isResponse(stream) && failNow("fwrite", fwriteCount, nullptr, stream)) {
		setError(stream);
		return 0;
	}
	return real(data, size, count, stream);
}

int fseek(FILE *stream, long offset, int whence)
{
	using Fn = int (*)(FILE *, long, int);
	static Fn real = next<Fn>("fseek");
	if (failNow("fseek", fseekCount, nullptr, stream)) {
		errno = EIO;
		return -1;
	}
	return real(stream, offset, whence);
}

int fflush(FILE *stream)
{
	using Fn = int (*)(FILE *);
	static Fn real = next<Fn>("fflush");
	if (!isResponse(stream) && failNow("fflush", fflushCount, nullptr, stream)) {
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
	if (!isResponse(stream) && failNow("fclose", fcloseCount, nullptr, stream)) {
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
	if (failNow("rename", renameCount, from)) {
		errno = EIO;
		return -1;
	}
	return real(from, to);
}

int fputs(const char *text, FILE *stream)
{
	using Fn = int (*)(const char *, FILE *);
	static Fn real = next<Fn>("fputs");
	if (!isResponse(stream) && failNow("fputs", fputsCount, nullptr, stream)) {
		setError(stream);
		return EOF;
	}
	return real(text, stream);
}

int fputc(int c, FILE *stream)
{
	using Fn = int (*)(int, FILE *);
	static Fn real = next<Fn>("fputc");
	if (!isResponse(stream) && failNow("fputs", fputsCount, nullptr, stream)) {
		setError(stream);
		return EOF;
	}
	return real(c, stream);
}

char *fgets(char *line, int size, FILE *stream)
{
	using Fn = char *(*)(char *, int, FILE *);
	static Fn real = next<Fn>("fgets");
	if (failNow("fgets", fgetsCount, nullptr, stream)) {
		setError(stream);
		return nullptr;
	}
	return real(line, size, stream);
}

} // extern "C"
