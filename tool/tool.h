// What the commands of fennor-tool share: the one error exit, quoting for
// messages, the data-directory lock as the tool takes it, and the check of a
// data directory's files.
#pragma once

#include <string>
#include <vector>

// Writes "fennor-tool: ", the message and a line feed on standard error and
// ends the tool with status 2.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char *format, ...);

// text in double quotes, printable ASCII as it stands except '"' and '\',
// which get a backslash, every other byte as \xNN.
std::string quoted(const char *text);

// The lock file of the data directory dir (a path prefix, as the program
// takes it).
std::string lockFilePath(const std::string &dir);

// Takes the program's lock on the data directory dir, waiting while another
// process holds it. When the tool runs as root and the lock file is
// missing, it is created first with the owner and group of the directory
// that holds it, so that the web server's user can still open it. Returns
// 0 with the lock held, -1 with errno set otherwise.
int lockAsTool(const std::string &dir);

// The names of the table files and the counter in a data directory.
std::vector<std::string> dataFileNames(void);

// The findings of "check" on dir, one line each ("NAME: what"), empty when
// there are none. Reads under the lock; a file that cannot be read ends the
// tool.
std::string checkFindings(const std::string &dir);
