// The site's configuration: the location, 4 level names, 2 tag names, 2 tag
// images, 7 weekday names, N, N template names and the text for an empty
// list, one a line, read in text mode. The texts reach pages as they stand.
#include "siteConfig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buffer.h"
#include "dataDirectory.h"
#include "edition/edition.h"
#include "http.h"
#include "messages.h"
#include "misc.h"
#include "platform/platform.h"
#include "text.h"

// Tag 0 has a name and an image of its own; every other tag shares the
// second ones.
enum { TAG_KINDS = 2, WEEKDAYS = 7, MAX_TEMPLATES = 100 };

char *cgi_location;
int fileNumber;
char **files;
char *nullString;

static char *levelName[LEVELS];
static char *tagName[TAG_KINDS];
static char *tagImage[TAG_KINDS];
static char *weekName[WEEKDAYS];

// The configuration file while readIni reads it, and the number of entries
// of files.
static FILE *configFile;
static int filesHeld;

// A configuration read to its end is kept for the next page of the same
// process, with the path and the state of the file it came from: the page
// takes the texts again, unread, when the file at its path is still in that
// state, as it would read the same bytes from it. Only a file that had
// settled when it was opened is kept.
static int configKept;
static char keptPath[BUFFER_SIZE];
static FileState keptState;

// Reads the next line of the configuration and keeps a heap copy of it.
static char *readLine(FILE *file)
{
	readBuffer(file);
	return newString(buffer);
}

// Loads the whole configuration, once per page, or takes the kept one when
// its file has not changed. Lines after the empty-list text are never read.
// The caller holds the lock, under which the file's state is taken too.
void readIni(void)
{
	makeFilename(configFileName);
	if (configKept) {
		if (strcmp(keptPath, buffer) == 0 && sameFileState(fileStateOfPath(buffer), keptState))
			return;
		freeSiteConfig();
	}
	configFile = fopen(buffer, "r");
	if (configFile == NULL)
		showError(CONFIG_OPEN_ERROR);
	FILE *file = configFile;
	FileState opened = fileStateOfStream(file);
	char path[BUFFER_SIZE];
	memcpy(path, buffer, BUFFER_SIZE);
	cgi_location = readLine(file);
	for (char *&name : levelName)
		name = readLine(file);
	for (char *&name : tagName)
		name = readLine(file);
	for (char *&image : tagImage)
		image = readLine(file);
	for (char *&name : weekName)
		name = readLine(file);
	readBuffer(file);
	int count = toInt(buffer);
	if (count < 0 || count > MAX_TEMPLATES)
		showError(CONFIG_COUNT_ERROR);
	files = (char **)calloc(count > 0 ? count : 1, sizeof(char *));
	if (files == NULL)
		showError(TABLE_MEMORY_ERROR);
	filesHeld = count;
	for (int i = 0; i < count; i++)
		files[i] = readLine(file);
	fileNumber = count;
	nullString = readLine(file);
	configFile = NULL;
	int readToEnd = !ferror(file);
	fclose(file);
	if (readToEnd && opened.settled) {
		configKept = 1;
		memcpy(keptPath, path, BUFFER_SIZE);
		keptState = opened;
	}
}

// Frees a heap copy and forgets it.
static void freeText(char *&text)
{
	free(text);
	text = NULL;
}

void endSiteConfigRequest(void)
{
	if (configFile != NULL)
		fclose(configFile);
	configFile = NULL;
	if (!configKept)
		freeSiteConfig();
}

void freeSiteConfig(void)
{
	if (configFile != NULL)
		fclose(configFile);
	configFile = NULL;
	configKept = 0;
	keptPath[0] = '\0';
	keptState = FileState();
	freeText(cgi_location);
	freeText(nullString);
	for (char *&name : levelName)
		freeText(name);
	for (char *&name : tagName)
		freeText(name);
	for (char *&image : tagImage)
		freeText(image);
	for (char *&name : weekName)
		freeText(name);
	for (int i = 0; i < filesHeld; i++)
		freeText(files[i]);
	free(files);
	files = NULL;
	filesHeld = 0;
	fileNumber = 0;
}

// The name of level 0 to 3.
const char *getLevel(int level)
{
	if (level < 0 || level >= LEVELS)
		showError(PARSE_ERROR);
	return levelName[level];
}

// The name of tag 0, or the one name of every other tag.
const char *getTagName(int tag)
{
	return tagName[tag == 0 ? 0 : 1];
}

// The image address of tag 0, or the one of every other tag.
const char *getTagImage(int tag)
{
	return tagImage[tag == 0 ? 0 : 1];
}

// The name of weekday 0 (Sunday) to 6.
const char *getWeekDay(int day)
{
	if (day < 0 || day >= WEEKDAYS)
		showError(WEEKDAY_ERROR);
	return weekName[day];
}
