// Responses: the two header blocks, the error page and the one error
// reporter; and the pages built from the site's templates.
#pragma once

void writeTextContent(void);
void writeHtmlContent(void);
[[noreturn]] void writeHtml(const char *title, const char *message);
[[noreturn]] void showError(const char *message);
[[noreturn]] void showBestTime(void);
