// Responses: the two header blocks, the small error page of a page request,
// the one error reporter and the end of every request. Every failure of a
// request ends here.
#pragma once

void writeTextContent(void);
void writeHtmlContent(void);
[[noreturn]] void writeHtml(const char *title, const char *message);
[[noreturn]] void showError(const char *message);
[[noreturn]] void endRequest(void);

void setLockRelease(void (*release)(void));

// Forgets the response mode, the header block and the lock's release.
void resetHttp(void);
