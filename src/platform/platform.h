// What differs between the POSIX and the Windows build; each build compiles
// one side.
#pragma once

#include <string>

// The installation's settings file, which lies beside the executable.
inline constexpr char SETTINGS_FILE_NAME[] = "fennor.conf";

// The path of the settings file in the directory of the running executable.
std::string settingsFilePath(void);

// Opens the lock file at path and takes the lock, waiting while another
// process holds it. Returns 0 with the lock held, -1 when the lock file
// cannot be opened or locked for any other reason.
int lockDataDirectory(const char *path);

// Lets the lock go and closes the lock file.
void unlockDataDirectory(void);

// Switches standard input to binary mode before a registration body is read.
void setBinaryInput(void);
