// Responses and pages. Every response is one header block and a body on
// standard output; every failure ends the process here with status 0.
#include "http.h"

#include <cstdio>
#include <cstdlib>

#include "Fennor.h"
#include "filelock.h"
#include "misc.h"

// Response mode: 0 text (function requests), 1 HTML (pages). Set by the
// header writers, read by showError.
static int isHttp;

static const char EXPIRES[] = "Expires: Tue, 20 Aug 1996 14:25:27 GMT\n";

// Ends the process with status 0 once the response is out. Other streams are
// not flushed here: whatever a data file's stream still holds after the lock
// was released (release_lock flushes them all) would reach the file unlocked,
// so it is dropped.
[[noreturn]] static void endRequest(void)
{
	fflush(stdout);
	_Exit(0);
}

// Writes the text header block and sets the text mode.
void writeTextContent(void)
{
	puts("Content-Type: text/plain");
	puts(EXPIRES);
	isHttp = 0;
}

// Writes the HTML header block and sets the HTML mode.
void writeHtmlContent(void)
{
	puts("Content-Type: text/html");
	puts(EXPIRES);
	isHttp = 1;
}

// Writes the small error page of a page request (its header block is already
// out), releases the lock and ends the process.
void writeHtml(const char *title, const char *message)
{
	puts("<html><head><title>");
	puts(title);
	puts("</title></head><body>");
	puts(message);
	puts("</body></html>");
	release_lock();
	endRequest();
}

// The one error reporter: releases the lock, writes the fixed message in the
// form of the header block already sent, and ends the process.
void showError(const char *message)
{
	release_lock();
	puts(isHttp ? "<br>Error!<br>" : "+err");
	puts(message);
	endRequest();
}

// A page request: the HTML header block, the argument check, then the
// template under the data-directory lock.
void showBestTime(void)
{
	writeHtmlContent();
	if (argc <= 1)
		writeHtml("Error!", "Missing parameter");
	get_lock();
	release_lock();
	endRequest();
}
