// Responses: the two header blocks, the small error page of a page request,
// the one error reporter and the end of every request. Every failure of a
// request ends here, and leaves one line on standard error (the web
// server's error log) beside its response.
#pragma once

// What a request asks for, as its refusal's line names it; the dispatch
// sets it before the job starts.
enum RequestKind { REQUEST_NONE, REQUEST_REGISTRATION, REQUEST_COUNT, REQUEST_PAGE, REQUEST_BEST_TIME };
void setRequestKind(enum RequestKind kind);

void writeTextContent(void);
void writeHtmlContent(void);
[[noreturn]] void writeHtml(const char *title, const char *message);
[[noreturn]] void showError(const char *message);
[[noreturn]] void endRequest(void);

void setLockRelease(void (*release)(void));

// Forgets the response mode, the header block, the lock's release and the
// request's kind.
void resetHttp(void);
