// The tool's one error exit and its output: the exit statuses, the message
// on standard error that ends a command, quoting for messages and JSON, and
// the write of a command's output.
#pragma once

#include <string>

enum { EXIT_FINDINGS = 1, EXIT_BAD = 2 };

// Writes "fennor-tool: ", the formatted message and a line feed on standard
// error and ends the tool with status 2.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char *format, ...);
// Ends the tool for a data file at path that is a symbolic link, which no
// command follows; outcome says what became of the command's work.
[[noreturn]] void failLinked(const std::string &path, const char *outcome);
// Appends the formatted text to out.
__attribute__((format(printf, 2, 3))) void appendf(std::string &out, const char *format, ...);
// text in double quotes, printable ASCII as it stands except '"' and '\',
// which get a backslash, every other byte as \xNN.
std::string quoted(const char *text);
// text as a JSON string: '"' and '\' escaped, printable ASCII as it stands,
// every other byte as \u00XX of its value.
std::string jsonString(const char *text);
// Writes out to standard output; a failed write ends the tool.
void writeOut(const std::string &out);
