// Responses. Every response is one header block and a body, assembled in the
// response (response.cpp) and sent at the end of the request, after the
// lock was let go; every failure ends the request here, with exit status 0.
// This module calls nothing of the program but the response and the process
// end, and learns from the lock how to let it go.
//
// Every refusal also leaves one line on standard error, which a CGI server
// puts into its error log and the responder into its own:
//
//   fennor: refused KIND for "DIR": MESSAGE (client ADDRESS)
//
// KIND is what the request asked for, DIR the data directory as the request
// gave it (left out with its "for" when it gave none), MESSAGE the fixed
// message of the response. The client's address (REMOTE_ADDR) follows only
// a registration refused for its client token, and only when the server
// gave one. Nothing is held back: a flood of refusals is a flood of lines,
// and rate-limiting them is the log system's job.
#include "http.h"

#include <cstdio>
#include <cstring>

#include "arguments.h"
#include "messages.h"
#include "platform/exit.h"
#include "response.h"

// Response mode: 0 text (function requests), 1 HTML (pages). Set by the
// header writers, read by showError.
static int isHttp;

// The size of the response once its header block was written.
static size_t headerEnd;

// What lets go of the data-directory lock, handed over by the lock when it
// is taken; NULL while no lock was ever taken. Releasing a lock that is not
// held does nothing.
static void (*lockRelease)(void);

// What writes the part of the response due before the next report, handed
// over by a page whose first pass runs under the lock; called once, after
// the release, and forgotten.
static void (*reportPrelude)(const char *message);

// The request's kind, and whether its refusal's line was written: a request
// writes at most one.
static enum RequestKind requestKind;
static int refusalLogged;

// The words of the kinds in the log line, by RequestKind.
static const char *const KIND_WORDS[] = { "none", "registration", "count", "page", "best-time query" };

// How much of the data directory and of the client's address the line holds
// at most; a longer one is cut there and marked with "...". Each byte takes
// at most four in the line, so the line fits its buffer whatever the request
// sent; the buffer is static, as a refusal for want of memory must still be
// logged.
enum { LOGGED_DIR_SIZE = 256, LOGGED_ADDRESS_SIZE = 64, LOG_LINE_SIZE = 2048 };
static_assert(4 * (LOGGED_DIR_SIZE + LOGGED_ADDRESS_SIZE) + 512 < LOG_LINE_SIZE, "a refusal's line fits its buffer");

static char logLine[LOG_LINE_SIZE];
static size_t logLength;

void setRequestKind(enum RequestKind kind)
{
	requestKind = kind;
}

// Appends text to the line, as far as the buffer holds it.
static void logText(const char *text)
{
	size_t length = strlen(text);
	if (length > LOG_LINE_SIZE - 1 - logLength)
		length = LOG_LINE_SIZE - 1 - logLength;
	memcpy(logLine + logLength, text, length);
	logLength += length;
}

// Appends at most bound bytes of text to the line with every byte outside
// printable ASCII, the double quote and the backslash escaped ("\x1b",
// "\\"), so that a request can neither break the line nor forge another.
static void logEscaped(const char *text, size_t bound)
{
	static const char HEX[] = "0123456789abcdef";
	size_t length = strlen(text);
	for (size_t i = 0; i < length && i < bound; i++) {
		unsigned char c = (unsigned char)text[i];
		char escaped[5] = { (char)c, '\0' };
		if (c == '"' || c == '\\') {
			escaped[0] = '\\';
			escaped[1] = (char)c;
			escaped[2] = '\0';
		} else if (c < 0x20 || c >= 0x7f) {
			escaped[0] = '\\';
			escaped[1] = 'x';
			escaped[2] = HEX[c >> 4];
			escaped[3] = HEX[c & 15];
			escaped[4] = '\0';
		}
		logText(escaped);
	}
	if (length > bound)
		logText("...");
}

// Writes the refusal's line of message to standard error, once a request,
// in one write.
static void logRefusal(const char *message)
{
	if (refusalLogged)
		return;
	refusalLogged = 1;
	logLength = 0;
	logText("fennor: refused ");
	logText(KIND_WORDS[requestKind]);
	if (argc > 1 && argv[1] != NULL) {
		logText(" for \"");
		logEscaped(argv[1], LOGGED_DIR_SIZE);
		logText("\"");
	}
	logText(": ");
	logText(message);
	if (requestKind == REQUEST_REGISTRATION && strcmp(message, WRONG_CLIENT) == 0 && remoteAddress != NULL &&
	    *remoteAddress != '\0') {
		logText(" (client ");
		logEscaped(remoteAddress, LOGGED_ADDRESS_SIZE);
		logText(")");
	}
	logText("\n");
	fwrite(logLine, 1, logLength, stderr);
	fflush(stderr);
}

// Writes the text header block and sets the text mode.
void writeTextContent(void)
{
	responseLine(TEXT_CONTENT_TYPE);
	responseLine(EXPIRES_LINE);
	isHttp = 0;
	headerEnd = responseSize();
}

// Writes the HTML header block and sets the HTML mode.
void writeHtmlContent(void)
{
	responseLine(HTML_CONTENT_TYPE);
	responseLine(EXPIRES_LINE);
	isHttp = 1;
	headerEnd = responseSize();
}

// Lets the lock go when one was taken.
static void releaseLock(void)
{
	if (lockRelease != NULL)
		lockRelease();
}

// Takes the lock's release, which every later report calls first.
void setLockRelease(void (*release)(void))
{
	lockRelease = release;
}

void setReportPrelude(void (*prelude)(const char *message))
{
	reportPrelude = prelude;
}

// Appends the error report of message in the form of the header block.
static void writeReport(const char *message)
{
	responseLine(isHttp ? HTML_ERROR_HEAD : TEXT_ERROR_HEAD);
	responseLine(message);
}

// Releases the lock, then sends the response and ends the process. A
// response that could not be held whole is replaced, behind its header
// block, by the error report of that.
void endRequest(void)
{
	releaseLock();
	if (!completeResponse()) {
		logRefusal(RESPONSE_ERROR);
		cutResponse(headerEnd);
		writeReport(RESPONSE_ERROR);
	}
	sendResponse();
	endProcess();
}

// Writes the small error page of a page request behind its header block and
// ends the request; the lock goes before the refusal's line is written.
void writeHtml(const char *title, const char *message)
{
	releaseLock();
	logRefusal(message);
	responseLine(ERROR_PAGE_HEAD);
	responseLine(title);
	responseLine(ERROR_PAGE_BODY);
	responseLine(message);
	responseLine(ERROR_PAGE_END);
	endRequest();
}

// The one error reporter: releases the lock, writes the refusal's line, the
// part of a page due before it (the prelude) and the fixed message in the
// form of the header block, and ends the request.
void showError(const char *message)
{
	releaseLock();
	logRefusal(message);
	if (reportPrelude != NULL) {
		void (*prelude)(const char *) = reportPrelude;
		reportPrelude = NULL;
		prelude(message);
	}
	writeReport(message);
	endRequest();
}

void resetHttp(void)
{
	isHttp = 0;
	headerEnd = 0;
	lockRelease = NULL;
	reportPrelude = NULL;
	requestKind = REQUEST_NONE;
	refusalLogged = 0;
}
