// Responses: the two header blocks, the small error page of a page request
// and the one error reporter. Every failure of a request ends here.
#pragma once

void writeTextContent(void);
void writeHtmlContent(void);
[[noreturn]] void writeHtml(const char *title, const char *message);
[[noreturn]] void showError(const char *message);

void setLockRelease(void (*release)(void));

