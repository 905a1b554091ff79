// Responses and pages: the two header blocks, the error page and the one
// error reporter; the site's configuration and its lookups; template
// expansion, record blocks and HTML escaping of player texts.
#pragma once

void writeTextContent(void);
void writeHtmlContent(void);
[[noreturn]] void writeHtml(const char *title, const char *message);
[[noreturn]] void showError(const char *message);

void readIni(void);
const char *getLevel(int level);
const char *getTagName(int tag);
const char *getTagImage(int tag);
const char *getWeekDay(int day);

[[noreturn]] void showBestTime(void);
int outputRecord(int level, int position);
void convertString(const char *text);
