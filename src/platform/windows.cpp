// The Windows side: the lock is the lock file opened with the sharing mode
// _SH_DENYRW, retried every 200 ms while another process has it open; the
// executable's directory comes from GetModuleFileName; standard input is
// switched to binary mode for a registration body.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <vector>
#include <windows.h>

// The lock file's stream while the lock is held.
static FILE *fp;

// Where the settings file lies: beside the executable that runs.
std::string settingsFilePath(void)
{
	std::vector<char> path(32768);
	DWORD length = GetModuleFileNameA(NULL, path.data(), (DWORD)path.size());
	std::string program;
	if (length > 0 && length < path.size())
		program.assign(path.data(), length);
	size_t slash = program.find_last_of("\\/");
	if (slash == std::string::npos)
		return SETTINGS_FILE_NAME;
	return program.substr(0, slash + 1) + SETTINGS_FILE_NAME;
}

// How long before now a file's last change must lie for the file to count
// as settled, in the file times' 100 ns units: with times in fractions of a
// second, and with whole seconds only (FAT counts in two).
static const long long FINE_SETTLING = 1000000LL, COARSE_SETTLING = 20000000LL;
static const long long TICKS_PER_SECOND = 10000000LL;

// The state from the handle's file information: the volume's serial number
// and the file index stand for device and inode, the last write and change
// times for the modification and change times.
static FileState stateOfHandle(HANDLE handle)
{
	BY_HANDLE_FILE_INFORMATION information;
	FILE_BASIC_INFO basic;
	if (!GetFileInformationByHandle(handle, &information) ||
	    !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
		return FileState();
	FileState state = {};
	state.known = 1;
	state.device = information.dwVolumeSerialNumber;
	state.inode = (unsigned long long)information.nFileIndexHigh << 32 | information.nFileIndexLow;
	state.size = (unsigned long long)information.nFileSizeHigh << 32 | information.nFileSizeLow;
	long long modified = basic.LastWriteTime.QuadPart, changed = basic.ChangeTime.QuadPart;
	state.modifiedSeconds = modified / TICKS_PER_SECOND;
	state.modifiedNanoseconds = (long)(modified % TICKS_PER_SECOND * 100);
	state.changedSeconds = changed / TICKS_PER_SECOND;
	state.changedNanoseconds = (long)(changed % TICKS_PER_SECOND * 100);
	FILETIME clock;
	GetSystemTimeAsFileTime(&clock);
	long long now = (long long)clock.dwHighDateTime << 32 | clock.dwLowDateTime;
	long long last = modified > changed ? modified : changed;
	int coarse = modified % TICKS_PER_SECOND == 0 && changed % TICKS_PER_SECOND == 0;
	state.settled = now - last >= (coarse ? COARSE_SETTLING : FINE_SETTLING);
	return state;
}

FileState fileStateOfPath(const char *path)
{
	HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
				    NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
	if (handle == INVALID_HANDLE_VALUE)
		return FileState();
	FileState state = stateOfHandle(handle);
	CloseHandle(handle);
	return state;
}

FileState fileStateOfStream(FILE *file)
{
	HANDLE handle = (HANDLE)_get_osfhandle(_fileno(file));
	if (handle == INVALID_HANDLE_VALUE)
		return FileState();
	return stateOfHandle(handle);
}

// The lock is never shared here, so nobody waits at a turnstile.
int passTurnstile(const char *, enum DataLock)
{
	return 0;
}

int passTurnstileNoFollow(const char *)
{
	return 0;
}

// Opens the lock file for writing with no sharing at all, whatever way was
// wanted: the lock is held alone. While the open fails because another
// process has the file open, waits 200 ms and tries again; any other
// failure (missing directory, no access) gives -1.
int lockDataDirectory(const char *path, enum DataLock)
{
	while ((fp = _fsopen(path, "wb", _SH_DENYRW)) == NULL) {
		if (_doserrno != ERROR_SHARING_VIOLATION)
			return -1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
		_sleep(200);
#pragma GCC diagnostic pop
	}
	return DATA_LOCK_EXCLUSIVE;
}

// A reparse point (a link or a junction) or a folder at path is refused
// before the open; anything else is opened as lockDataDirectory does.
int lockDataDirectoryNoFollow(const char *path)
{
	DWORD attributes = GetFileAttributesA(path);
	if (attributes != INVALID_FILE_ATTRIBUTES &&
	    (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
		errno = EINVAL;
		return -1;
	}
	return lockDataDirectory(path, DATA_LOCK_EXCLUSIVE) < 0 ? -1 : 0;
}

// Closing the stream ends its sharing restriction.
void unlockDataDirectory(void)
{
	fclose(fp);
	fp = NULL;
}

// No line-end translation and no end-of-file character on standard input.
void setBinaryInput(void)
{
	_setmode(_fileno(stdin), _O_BINARY);
}

// A standard stream whose descriptor has no handle gets the null device.
void openStandardStreams(void)
{
	if (_get_osfhandle(0) == -1)
		freopen("NUL", "r", stdin);
	if (_get_osfhandle(1) == -1)
		freopen("NUL", "w", stdout);
	if (_get_osfhandle(2) == -1)
		freopen("NUL", "w", stderr);
}

// _unlink takes a file away, never a folder; _O_EXCL then fails on anything
// at path. _S_IREAD | _S_IWRITE makes an ordinary file that may be written,
// as fopen makes one.
FILE *createNewFile(const char *path)
{
	_unlink(path);
	int fd = _open(path, _O_CREAT | _O_EXCL | _O_BINARY | _O_RDWR, _S_IREAD | _S_IWRITE);
	if (fd < 0)
		return NULL;
	FILE *file = _fdopen(fd, "w+b");
	if (file == NULL) {
		int error = errno;
		_close(fd);
		errno = error;
	}
	return file;
}

// Standard output is a text stream, which turns each line feed into CR LF:
// every byte must pass through it, so nothing is sent here.
long long sendFileToStandardOutput(FILE *, long long)
{
	return 0;
}

// _commit of the stream's descriptor, after its buffer is written.
int syncFile(FILE *file)
{
	if (fflush(file) != 0 || _commit(_fileno(file)) != 0)
		return -1;
	return 0;
}

// A rename on NTFS is journalled with the file's metadata.
void syncDirectory(const char *)
{
}
