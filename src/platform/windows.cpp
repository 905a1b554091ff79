// The Windows side: the lock is the lock file opened with the sharing mode
// _SH_DENYRW, retried every 200 ms while another process has it open; the
// executable's directory comes from GetModuleFileName; standard input is
// switched to binary mode for a registration body.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <share.h>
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

// Opens the lock file for writing with no sharing at all. While the open
// fails because another process has the file open, waits 200 ms and tries
// again; any other failure (missing directory, no access) gives -1.
int lockDataDirectory(const char *path)
{
	while ((fp = _fsopen(path, "wb", _SH_DENYRW)) == NULL) {
		if (_doserrno != ERROR_SHARING_VIOLATION)
			return -1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
		_sleep(200);
#pragma GCC diagnostic pop
	}
	return 0;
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
