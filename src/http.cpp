// Responses. Every response is one header block and a body, assembled in the
// response (response.cpp) and sent at the end of the request, after the
// lock was let go; every failure ends the request here, with exit status 0.
// This module calls nothing of the program but the response and the process
// end, and learns from the lock how to let it go.
#include "http.h"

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
		cutResponse(headerEnd);
		writeReport(RESPONSE_ERROR);
	}
	sendResponse();
	endProcess();
}

// Writes the small error page of a page request behind its header block and
// ends the request.
void writeHtml(const char *title, const char *message)
{
	responseLine(ERROR_PAGE_HEAD);
	responseLine(title);
	responseLine(ERROR_PAGE_BODY);
	responseLine(message);
	responseLine(ERROR_PAGE_END);
	endRequest();
}

// The one error reporter: releases the lock, writes the fixed message in the
// form of the header block and ends the request.
void showError(const char *message)
{
	releaseLock();
	writeReport(message);
	endRequest();
}

void resetHttp(void)
{
	isHttp = 0;
	headerEnd = 0;
	lockRelease = NULL;
}
