// The site's configuration file in the data directory and its lookups. Only
// page requests read it.
#pragma once

// The texts the page reads directly, set by readIni: the location of the
// program, the template table of fileNumber names, and the text of an empty
// last-winners list. Heap copies that live until freeSiteConfig, the next
// readIni of another or a changed file, or the end of the process.
extern char *cgi_location;
extern int fileNumber;
extern char **files;
extern char *nullString;

void readIni(void);

// Ends a page's use of the configuration: closes the configuration file
// when a failure left it open and frees what was not kept for the next
// page.
void endSiteConfigRequest(void);

// Frees the heap copies, kept ones too, and closes the configuration file
// when a failure left it open; the configuration is then as before any
// readIni.
void freeSiteConfig(void);
const char *getLevel(int level);
const char *getTagName(int tag);
const char *getTagImage(int tag);
const char *getWeekDay(int day);
