// Responses. Every response is one header block and a body on standard
// output; every failure ends the request here, with exit status 0. This
// module sits at the bottom of the request services: it calls nothing of
// the program but the process end, and learns from the lock how to let it go.
#include "http.h"

#include <cstdio>

#include "messages.h"
#include "platform/exit.h"

// Response mode: 0 text (function requests), 1 HTML (pages). Set by the
// header writers, read by showError.
static int isHttp;

// What lets go of the data-directory lock, handed over by the lock when it
// is taken; NULL while no lock was ever taken. Releasing a lock that is not
// held does nothing.
static void (*lockRelease)(void);

static const char EXPIRES[] = "Expires: Tue, 20 Aug 1996 14:25:27 GMT\n";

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

// Writes the small error page of a page request (its header block is already
// out), releases the lock and ends the process.
void writeHtml(const char *title, const char *message)
{
	puts("<html><head><title>");
	puts(title);
	puts("</title></head><body>");
	puts(message);
	puts("</body></html>");
	releaseLock();
	endProcess();
}

// The one error reporter: releases the lock, writes the fixed message in the
// form of the header block already sent, and ends the process.
void showError(const char *message)
{
	releaseLock();
	puts(isHttp ? HTML_ERROR_HEAD : TEXT_ERROR_HEAD);
	puts(message);
	endProcess();
}
