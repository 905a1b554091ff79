// The POSIX side: an advisory whole-file lock (flock) on a lock file created
// 0400, the executable's directory from /proc/self/exe or argv[0], and
// standard input that is binary already.
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "arguments.h"

// The lock file's descriptor while the lock is held.
static int fd = -1;

// Where the settings file lies: beside the executable that runs. Linux names
// it in /proc/self/exe; elsewhere the directory part of argv[0] serves.
std::string settingsFilePath(void)
{
	char path[PATH_MAX];
	ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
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

// Opens the lock file read-only, creating it 0400, and waits for an
// exclusive flock on it.
int lockDataDirectory(const char *path)
{
	fd = open(path, O_RDONLY | O_CREAT, 0400);
	if (fd < 0)
		return -1;
	int result;
	while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR)
		;
	if (result != 0) {
		close(fd);
		fd = -1;
		return -1;
	}
	return 0;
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
