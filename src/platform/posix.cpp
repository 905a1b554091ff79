// The POSIX side: an advisory whole-file lock (flock), shared or exclusive,
// on a lock file created 0400, behind a turnstile file made the same way;
// the executable's directory from /proc/self/exe or argv[0], and standard
// input that is binary already.
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/sendfile.h>
#endif

#include "arguments.h"

// The lock file's descriptor while the lock is held.
static int fd = -1;

// Where the settings file lies: beside the executable that runs. Linux names
// it in /proc/self/exe, which is read once a process (a process that serves
// many requests asks for every one; the executable stays where it was
// started); elsewhere the directory part of argv[0] serves.
std::string settingsFilePath(void)
{
	static char path[PATH_MAX];
	static ssize_t length = -1;
	if (length <= 0)
		length = readlink("/proc/self/exe", path, sizeof path - 1);
	std::string program;
	if (length > 0)
		program.assign(path, (size_t)length);
	else if (argc > 0 && argv[0] != NULL)
		program = argv[0];
	size_t slash = program.rfind('/');
	if (slash == std::string::npos)
		return SETTINGS_FILE_NAME;
	return program.substr(0, slash + 1) + SETTINGS_FILE_NAME;
}

// How long before now a file's last change must lie for the file to count
// as settled, in nanoseconds: with times in fractions of a second, and with
// whole seconds only.
static const long long FINE_SETTLING = 100000000LL, COARSE_SETTLING = 2000000000LL;

static long long nanoseconds(const struct timespec &time)
{
	return (long long)time.tv_sec * 1000000000LL + time.tv_nsec;
}

// The state from stat's fields, settled by the real-time clock, which the
// file times follow.
static FileState stateOf(const struct stat &status)
{
	FileState state = {};
	state.known = 1;
	state.device = (unsigned long long)status.st_dev;
	state.inode = (unsigned long long)status.st_ino;
	state.size = (unsigned long long)status.st_size;
	state.modifiedSeconds = (long long)status.st_mtim.tv_sec;
	state.modifiedNanoseconds = (long)status.st_mtim.tv_nsec;
	state.changedSeconds = (long long)status.st_ctim.tv_sec;
	state.changedNanoseconds = (long)status.st_ctim.tv_nsec;
	struct timespec now;
	if (clock_gettime(CLOCK_REALTIME, &now) != 0)
		return state;
	long long modified = nanoseconds(status.st_mtim), changed = nanoseconds(status.st_ctim);
	long long last = modified > changed ? modified : changed;
	int coarse = status.st_mtim.tv_nsec == 0 && status.st_ctim.tv_nsec == 0;
	state.settled = nanoseconds(now) - last >= (coarse ? COARSE_SETTLING : FINE_SETTLING);
	return state;
}

FileState fileStateOfPath(const char *path)
{
	struct stat status;
	if (stat(path, &status) != 0)
		return FileState();
	return stateOf(status);
}

FileState fileStateOfStream(FILE *file)
{
	struct stat status;
	if (fstat(fileno(file), &status) != 0)
		return FileState();
	return stateOf(status);
}

// The flock operation of a way to hold a lock.
static int flockOperation(enum DataLock wanted)
{
	return wanted == DATA_LOCK_SHARED ? LOCK_SH : LOCK_EX;
}

// Waits for the flock operation on the open file descriptor; 0, or -1 when
// there is none or the flock fails.
static int waitForFlock(int descriptor, int operation)
{
	if (descriptor < 0)
		return -1;
	int result;
	while ((result = flock(descriptor, operation)) != 0 && errno == EINTR)
		;
	return result;
}

// Opens a lock file or the turnstile read-only, creating it 0400 when
// create says so; with noFollow, O_NOFOLLOW refuses a link, O_NONBLOCK
// keeps a named pipe from holding the open, and fstat then refuses
// whatever is no regular file.
static int openLockFile(const char *path, int noFollow, int create)
{
	int creating = create ? O_CREAT : 0;
	if (!noFollow)
		return open(path, O_RDONLY | creating, 0400);
	int descriptor = open(path, O_RDONLY | creating | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0400);
	struct stat status;
	if (descriptor >= 0 && (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))) {
		close(descriptor);
		descriptor = -1;
		errno = EINVAL;
	}
	return descriptor;
}

// The turnstile's descriptor while this process keeps it closed behind it.
static int turnstile = -1;

// Closes the turnstile when this process keeps it, which lets it go.
static void leaveTurnstile(void)
{
	if (turnstile >= 0)
		close(turnstile);
	turnstile = -1;
}

// Whether a filesystem of this type is one of this machine's own, where
// the lock may be shared. On one that other machines may share (NFS,
// CephFS, GlusterFS and the other FUSE filesystems, SMB, anything not
// known) pages take the lock alone, as every request once did: CephFS lost
// counts while pages of two clients shared its lock.
static int localFileSystem(int descriptor)
{
#ifndef __linux__
	(void)descriptor;
	return 0;
#else
	struct statfs status;
	if (descriptor < 0 || fstatfs(descriptor, &status) != 0)
		return 0;
	switch ((unsigned long)status.f_type) {
	case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4
	case XFS_SUPER_MAGIC:
	case BTRFS_SUPER_MAGIC:
	case TMPFS_MAGIC:
	case RAMFS_MAGIC:
	case F2FS_SUPER_MAGIC:
	case OVERLAYFS_SUPER_MAGIC:
	case 0x2fc12fc1: // ZFS
		return 1;
	}
	return 0;
#endif
}

// A flock on the turnstile: shared, let go at once; exclusive, kept until
// the lock is taken. The lock is to be taken alone after all
// (TURNSTILE_ALONE), and the turnstile is not taken, where the lock may
// not be shared: on a filesystem not known to be local, where every
// request takes the lock alone and nobody needs to be held back (a flock
// on the turnstile there lost counts on CephFS), and where the turnstile
// is missing and may not be made (no write access to the directory, a
// read-only or full filesystem), which is no failure. The tool (noFollow)
// makes no turnstile: made as the directory's owner, it could be one that
// the web server's user may not open, where the web server may not make
// files itself; the web server's requests make it.
static int takeTurnstile(const char *path, enum DataLock wanted, int noFollow)
{
	leaveTurnstile();
	int descriptor = openLockFile(path, noFollow, !noFollow);
	if (descriptor < 0 && noFollow && errno == ENOENT)
		return TURNSTILE_ALONE;
	if (descriptor < 0 && (errno == EACCES || errno == EROFS || errno == ENOSPC || errno == EDQUOT)) {
		int error = errno;
		struct stat status;
		if (lstat(path, &status) != 0 && errno == ENOENT)
			return TURNSTILE_ALONE;
		errno = error;
	}
	if (descriptor >= 0 && !localFileSystem(descriptor)) {
		close(descriptor);
		return TURNSTILE_ALONE;
	}
	if (waitForFlock(descriptor, flockOperation(wanted)) != 0) {
		int error = errno;
		if (descriptor >= 0)
			close(descriptor);
		errno = error;
		return -1;
	}
	if (wanted == DATA_LOCK_SHARED)
		close(descriptor);
	else
		turnstile = descriptor;
	return 0;
}

int passTurnstile(const char *path, enum DataLock wanted)
{
	return takeTurnstile(path, wanted, 0);
}

int passTurnstileNoFollow(const char *path)
{
	return takeTurnstile(path, DATA_LOCK_EXCLUSIVE, 1);
}

// Waits for the flock on the lock file, then leaves the turnstile; closes
// the lock file when the flock fails.
static int lockFile(const char *path, enum DataLock wanted, int noFollow)
{
	fd = openLockFile(path, noFollow, 1);
	int result = waitForFlock(fd, flockOperation(wanted));
	int error = errno;
	leaveTurnstile();
	if (result != 0) {
		if (fd >= 0)
			close(fd);
		fd = -1;
		errno = error;
		return -1;
	}
	return wanted;
}

int lockDataDirectory(const char *path, enum DataLock wanted)
{
	return lockFile(path, wanted, 0);
}

int lockDataDirectoryNoFollow(const char *path)
{
	return lockFile(path, DATA_LOCK_EXCLUSIVE, 1) < 0 ? -1 : 0;
}

// Releases the flock and closes the descriptor.
void unlockDataDirectory(void)
{
	flock(fd, LOCK_UN);
	close(fd);
	fd = -1;
}

// Standard input carries bytes unchanged on POSIX.
void setBinaryInput(void)
{
}

// A descriptor of 0 to 2 that is not open gets the null device, which open
// gives the lowest free descriptor: the one that is missing.
// Without a null device nothing can stand in for them, and the process
// ends at once, answering nothing rather than into a data file.
void openStandardStreams(void)
{
	for (int fd = 0; fd <= 2; fd++)
		if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
			if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) < 0)
				_exit(1);
}

// unlink takes a file or a link away, never a folder. O_EXCL then fails on
// anything at path, a dangling link included, and O_NOFOLLOW says so for a
// link as well; 0666 under the file-creation mask is what fopen gives a new
// file.
FILE *createNewFile(const char *path)
{
	unlink(path);
	int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
	if (fd < 0)
		return NULL;
	FILE *file = fdopen(fd, "w+b");
	if (file == NULL) {
		int error = errno;
		close(fd);
		errno = error;
	}
	return file;
}

// Linux copies the file within the kernel (sendfile), which spares the read
// of every byte into the process and, to a pipe, its copy. Where standard
// output takes no sendfile, or elsewhere, nothing is sent here.
long long sendFileToStandardOutput(FILE *file, long long offset)
{
	long long sent = 0;
#ifdef __linux__
	if (fflush(stdout) != 0)
		return 0;
	off_t at = (off_t)offset;
	for (;;) {
		ssize_t part = sendfile(STDOUT_FILENO, fileno(file), &at, 1 << 30);
		if (part < 0 && errno == EINTR)
			continue;
		if (part <= 0)
			break;
		sent += part;
	}
#else
	(void)file;
	(void)offset;
#endif
	return sent;
}

// fsync of the stream's descriptor, after its buffer is written.
int syncFile(FILE *file)
{
	if (fflush(file) != 0 || fsync(fileno(file)) != 0)
		return -1;
	return 0;
}

// fsync of the directory. A failure changes nothing that a request may
// rely on (the file renamed was complete on the disk before), so it is not
// reported.
void syncDirectory(const char *path)
{
	int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0)
		return;
	fsync(dir);
	close(dir);
}
