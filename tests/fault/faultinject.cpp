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
//   FAULT_SYNC_LOG  a file to which each fsync and fdatasync appends a line
//                 "fsync PATH" (the path of the descriptor) and each rename a
//                 line "rename FROM TO", in the order of the calls, which all
//                 go through
//   FAULT_TIME    a number: time() answers it, the clock of the request
//   FAULT_FSTYPE  a number: fstatfs answers it as the filesystem's type, as
//                 on a filesystem that other machines share (0x6969, NFS)
//   FAULT_FORK_BLOCK  a path: while a file of that name exists, fork fails
//                 with EAGAIN (as when the process limit is reached or memory
//                 is short), creating no process
//
// Calls that write to standard output or standard error are neither counted
// nor failed: the response is what the test reads. Reads from standard input
// count like any other read. A failure does nothing of what the call would
// have done, sets errno to EIO and, where the function has one, the stream's
// error indicator; a failing fclose still closes the stream (as fclose always
// does), dropping what its buffer held, as a failed final write would.
//
//   ORDER_LOG     a file to which one line is appended for each call that
//                 opens, writes, positions, flushes, closes, renames, locks or
//                 unlocks a file (standard output and error aside), in the
//                 order made: "open PATH", "write PATH", "seek PATH",
//                 "flush PATH" ("flush *" for all streams), "close PATH",
//                 "rename FROM TO", "lock PATH" (alone), "share PATH" (a
//                 shared lock), "unlock PATH", with PATH as the program
//                 named it when it opened the file
//
//   UNLOCK_REWRITE  "FROM TO": right after the first unlock of a lock, the
//                 bytes of FROM are written over TO in place (the same file,
//                 emptied first), as a rival could change a file between a
//                 request's release and its next read of it
//   UNLOCK_RENAME "FROM TO": right after the first unlock, FROM is renamed
//                 over TO, which a stream open on TO goes on reading
//
//   PLANT_LINK    a path: right after each unlink of a name that ends in
//                 ".new", a link to that path is made under the name, as a
//                 rival in the directory could between the removal of a
//                 stale new file and the creation of the next
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdarg>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/vfs.h>
#include <string>
#include <sys/file.h>
#include <sys/syscall.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace {

struct Config {
	bool read = false;
	char call[16] = "";
	long n = 0;
	bool always = false;
	const char *report = nullptr;
	const char *order = nullptr;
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
		c.order = getenv("ORDER_LOG");
	}
	return c;
}

template <typename F> F next(const char *name)
{
	void *symbol = dlsym(RTLD_NEXT, name);
	if (symbol == nullptr)
		abort();
	return reinterpret_cast<F>(symbol);
}

// The system's open and close, for the interposer's own files: its open and
// close below log what the program opens.
int realOpen(const char *path, int flags, mode_t mode)
{
	using Fn = int (*)(const char *, int, ...);
	static Fn real = next<Fn>("open");
	return real(path, flags, mode);
}

int realClose(int fd)
{
	using Fn = int (*)(int);
	static Fn real = next<Fn>("close");
	return real(fd);
}

// Appends a line to the file that path names, with the system's own calls.
void appendLine(const char *path, const char *line, int length)
{
	if (path == nullptr || length < 0)
		return;
	int fd = realOpen(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
	if (fd < 0)
		return;
	if (write(fd, line, (size_t)length) != length) {
		// Nothing to do: the test then sees no line and fails.
	}
	realClose(fd);
}

// The names under which the program opened the streams and descriptors
// that are open now.
struct Named {
	const void *stream = nullptr;
	int fd = -1;
	std::string path;
};
Named named[64];

void remember(const void *stream, int fd, const char *path)
{
	for (Named &n : named)
		if (n.stream == nullptr && n.fd < 0) {
			n.stream = stream;
			n.fd = fd;
			n.path = path;
			return;
		}
}

Named *find(const void *stream, int fd)
{
	for (Named &n : named)
		if ((stream != nullptr && n.stream == stream) || (stream == nullptr && fd >= 0 && n.fd == fd))
			return &n;
	return nullptr;
}

// Appends "event path" to the order log; nothing when the log is off.
void logOrder(const char *event, const std::string &path)
{
	if (config().order == nullptr)
		return;
	int saved = errno;
	std::string line = std::string(event) + " " + path + "\n";
	appendLine(config().order, line.data(), (int)line.size());
	errno = saved;
}

// Logs event on stream by the name it was opened under.
void logStream(const char *event, FILE *stream)
{
	if (stream == nullptr) {
		logOrder(event, "*");
		return;
	}
	Named *n = find(stream, -1);
	logOrder(event, n != nullptr ? n->path : "?");
}

// Logs event on fd by the name it was opened under.
void logFd(const char *event, int fd)
{
	Named *n = find(nullptr, fd);
	if (n != nullptr)
		logOrder(event, n->path);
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

// Appends "function n file" to the report file.
void report(const char *function, long n, const char *file)
{
	char line[4200];
	int length = snprintf(line, sizeof line, "%s %ld %.4096s\n", function, n, file);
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

long fopenCount, freadCount, fwriteCount, fseekCount, fflushCount, fcloseCount, renameCount, fputsCount, fgetsCount;

FILE *openStream(const char *name, const char *path, const char *mode)
{
	using Fn = FILE *(*)(const char *, const char *);
	static Fn real = next<Fn>(name);
	if (failNow("fopen", fopenCount, path)) {
		errno = EIO;
		return nullptr;
	}
	FILE *stream = real(path, mode);
	if (stream != nullptr && config().order != nullptr) {
		remember(stream, -1, path);
		logOrder("open", path);
	}
	return stream;
}

// Forgets what is closed, so that a stream or descriptor number used again
// is not taken for the old one.
void forget(Named *n)
{
	if (n != nullptr) {
		n->stream = nullptr;
		n->fd = -1;
	}
}

int openFile(const char *name, const char *path, int flags, mode_t mode)
{
	using Fn = int (*)(const char *, int, ...);
	static Fn real = next<Fn>(name);
	int fd = real(path, flags, mode);
	if (fd >= 0 && config().order != nullptr) {
		remember(nullptr, fd, path);
		logOrder("open", path);
	}
	return fd;
}

int control(const char *name, int fd, int command, void *argument)
{
	using Fn = int (*)(int, int, ...);
	static Fn real = next<Fn>(name);
	if (command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK || command == F_OFD_SETLKW) {
		const struct flock *lock = static_cast<const struct flock *>(argument);
		logFd(lock->l_type == F_UNLCK ? "unlock" : lock->l_type == F_RDLCK ? "share" : "lock", fd);
	}
	return real(fd, command, argument);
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
	if (!isResponse(stream))
		logStream("write", stream);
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
	logStream("seek", stream);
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
	if (!isResponse(stream))
		logStream("flush", stream);
	return real(stream);
}

int fclose(FILE *stream)
{
	using Fn = int (*)(FILE *);
	static Fn real = next<Fn>("fclose");
	if (!isResponse(stream)) {
		logStream("close", stream);
		forget(find(stream, -1));
	}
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
	char line[8200];
	appendLine(getenv("FAULT_SYNC_LOG"), line, snprintf(line, sizeof line, "rename %s %s\n", from, to));
	logOrder("rename", std::string(from) + " " + to);
	return real(from, to);
}

int unlink(const char *path)
{
	using Fn = int (*)(const char *);
	static Fn real = next<Fn>("unlink");
	int result = real(path);
	const char *target = getenv("PLANT_LINK");
	size_t length = strlen(path);
	if (target != nullptr && length >= 4 && strcmp(path + length - 4, ".new") == 0)
		symlink(target, path);
	return result;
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

// The filesystem's type that FAULT_FSTYPE names, over the one that a call
// that succeeded found.
static int fileSystemOf(int result, __fsword_t *found)
{
	const char *type = getenv("FAULT_FSTYPE");
	if (result == 0 && type != nullptr)
		*found = (__fsword_t)strtoll(type, nullptr, 0);
	return result;
}

int fstatfs(int fd, struct statfs *status)
{
	using Fn = int (*)(int, struct statfs *);
	static Fn real = next<Fn>("fstatfs");
	return fileSystemOf(real(fd, status), &status->f_type);
}

int fstatfs64(int fd, struct statfs64 *status)
{
	using Fn = int (*)(int, struct statfs64 *);
	static Fn real = next<Fn>("fstatfs64");
	return fileSystemOf(real(fd, status), &status->f_type);
}

pid_t fork(void)
{
	using Fn = pid_t (*)(void);
	static Fn real = next<Fn>("fork");
	const char *block = getenv("FAULT_FORK_BLOCK");
	if (block != nullptr && access(block, F_OK) == 0) {
		errno = EAGAIN;
		return -1;
	}
	return real();
}

int fputs(const char *text, FILE *stream)
{
	using Fn = int (*)(const char *, FILE *);
	static Fn real = next<Fn>("fputs");
	if (!isResponse(stream) && failNow("fputs", fputsCount, nullptr, stream)) {
		setError(stream);
		return EOF;
	}
	if (!isResponse(stream))
		logStream("write", stream);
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
	if (!isResponse(stream))
		logStream("write", stream);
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

int open(const char *path, int flags, ...)
{
	va_list list;
	va_start(list, flags);
	mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(list, int) : 0;
	va_end(list);
	return openFile("open", path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
	va_list list;
	va_start(list, flags);
	mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(list, int) : 0;
	va_end(list);
	return openFile("open64", path, flags, mode);
}

int close(int fd)
{
	Named *n = find(nullptr, fd);
	if (n != nullptr) {
		logOrder("close", n->path);
		forget(n);
	}
	return realClose(fd);
}

} // extern "C"

namespace {

// The two paths of a "FROM TO" setting, or false when it is not set.
bool twoPaths(const char *name, std::string &from, std::string &to)
{
	const char *value = getenv(name);
	const char *space = value == nullptr ? nullptr : strchr(value, ' ');
	if (space == nullptr)
		return false;
	from.assign(value, (size_t)(space - value));
	to.assign(space + 1);
	return true;
}

// The change that UNLOCK_REWRITE or UNLOCK_RENAME asks for, once, through
// the system calls themselves, which none of this library's counts see.
void changeAtFirstUnlock()
{
	static bool done = false;
	if (done)
		return;
	done = true;
	std::string from, to;
	if (twoPaths("UNLOCK_RENAME", from, to))
		syscall(SYS_rename, from.c_str(), to.c_str());
	if (!twoPaths("UNLOCK_REWRITE", from, to))
		return;
	int in = (int)syscall(SYS_openat, AT_FDCWD, from.c_str(), O_RDONLY);
	int out = (int)syscall(SYS_openat, AT_FDCWD, to.c_str(), O_WRONLY | O_TRUNC);
	char bytes[65536];
	for (long got; in >= 0 && out >= 0 && (got = (long)syscall(SYS_read, in, bytes, sizeof bytes)) > 0;)
		syscall(SYS_write, out, bytes, (size_t)got);
	if (in >= 0)
		syscall(SYS_close, in);
	if (out >= 0)
		syscall(SYS_close, out);
}

} // namespace

extern "C" {

int flock(int fd, int operation)
{
	using Fn = int (*)(int, int);
	static Fn real = next<Fn>("flock");
	if (operation & (LOCK_EX | LOCK_SH | LOCK_UN))
		logFd((operation & LOCK_UN) ? "unlock" : (operation & LOCK_SH) ? "share" : "lock", fd);
	int result = real(fd, operation);
	if (operation & LOCK_UN)
		changeAtFirstUnlock();
	return result;
}

int fcntl(int fd, int command, ...)
{
	va_list list;
	va_start(list, command);
	void *argument = va_arg(list, void *);
	va_end(list);
	return control("fcntl", fd, command, argument);
}

int fcntl64(int fd, int command, ...)
{
	va_list list;
	va_start(list, command);
	void *argument = va_arg(list, void *);
	va_end(list);
	return control("fcntl64", fd, command, argument);
}

} // extern "C"
