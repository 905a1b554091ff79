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

// Sets what the next showError calls after the release and before its
// report, with the report's message (NULL: nothing). A page's first pass,
// which writes nothing under the lock, hands over the writing of the page up
// to where it met its error.
void setReportPrelude(void (*prelude)(const char *message));

// Forgets the response mode, the header block, the lock's release, the
// report's prelude and the request's kind.
void resetHttp(void);
