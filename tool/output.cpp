// The tool's one error exit and its output. Every message and every output
// byte of a command passes through here.
#include "output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buffer.h"

// The process end lets go of the lock.
[[noreturn]] void fail(const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	fputs("fennor-tool: ", stderr);
	vfprintf(stderr, format, arguments);
	fputs("\n", stderr);
	va_end(arguments);
	exit(EXIT_BAD);
}

// Appends the formatted text to out; a piece is at most BUFFER_SIZE bytes.
void appendf(std::string &out, const char *format, ...)
{
	char piece[BUFFER_SIZE];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(piece, sizeof piece, format, arguments);
	va_end(arguments);
	out += piece;
}

// Safe for a terminal and for one-line messages.
void failLinked(const std::string &path, const char *outcome)
{
	fail("%s is a symbolic link, which fennor-tool does not follow; %s (put the file itself in its place)",
	     quoted(path.c_str()).c_str(), outcome);
}

std::string quoted(const char *text)
{
	std::string out = "\"";
	for (const unsigned char *c = (const unsigned char *)text; *c != '\0'; c++) {
		if (*c == '"' || *c == '\\')
			out += '\\';
		if (*c >= 0x20 && *c < 0x7f)
			out += (char)*c;
		else
			appendf(out, "\\x%02x", *c);
	}
	return out + "\"";
}

// text as a JSON string: '"' and '\' escaped, printable ASCII as it stands,
// every other byte as \u00XX of its value.
std::string jsonString(const char *text)
{
	std::string out = "\"";
	for (const unsigned char *c = (const unsigned char *)text; *c != '\0'; c++) {
		if (*c == '"' || *c == '\\') {
			out += '\\';
			out += (char)*c;
		} else if (*c >= 0x20 && *c < 0x7f) {
			out += (char)*c;
		} else {
			appendf(out, "\\u%04x", *c);
		}
	}
	return out + "\"";
}

// Writes out to standard output; a failed write ends the tool.
void writeOut(const std::string &out)
{
	if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0)
		fail("cannot write to standard output: %s", strerror(errno));
}
