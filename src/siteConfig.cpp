// The site's configuration, read in text mode line by line, each line kept
// where the rules of configFormat say it belongs. The texts reach pages as
// they stand.
#include "siteConfig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buffer.h"
#include "configFormat.h"
#include "dataDirectory.h"
#include "edition/edition.h"
#include "http.h"
#include "messages.h"
#include "misc.h"
#include "platform/platform.h"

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

// The message of a verdict on a line of the configuration: the line
// reader reports a file that ends early itself, and a long line is read on
// as the lines it makes.
static const char *configMessage(ConfigVerdict verdict)
{
	switch (verdict) {
	case CONFIG_CUT_SHORT:
		return LINE_READ_ERROR;
	case CONFIG_BAD_COUNT:
		return CONFIG_COUNT_ERROR;
	case CONFIG_VALID:
	case CONFIG_LONG_LINE:
	case CONFIG_VERDICTS:
		break;
	}
	return NULL;
}

// Where the text of a line of the configuration is kept. Tag 0 has a name
// and an image of its own; every other tag shares the second ones.
static char **textPlace(ConfigPart part)
{
	switch (part.kind) {
	case CONFIG_LOCATION:
		return &cgi_location;
	case CONFIG_LEVEL:
		return &levelName[part.index];
	case CONFIG_TAG_NAME:
		return &tagName[part.index];
	case CONFIG_TAG_IMAGE:
		return &tagImage[part.index];
	case CONFIG_WEEKDAY:
		return &weekName[part.index];
	case CONFIG_TEMPLATE:
		return &files[part.index];
	case CONFIG_EMPTY_TEXT:
		return &nullString;
	case CONFIG_COUNT:
	case CONFIG_END:
		break;
	}
	return NULL;
}

// Loads the whole configuration, once per page, or takes the kept one when
// its file has not changed. Each line is read into the working buffer and
// kept as a heap copy, the count's line aside, which sizes the template
// table; lines after the empty-list text are never read. The caller holds
// the lock, under which the file's state is taken too.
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
	memcpy(path, buffer, strlen(buffer) + 1);
	ConfigReading reading = {};
	for (ConfigPart part; (part = nextConfigPart(&reading)).kind != CONFIG_END;) {
		readBuffer(file);
		if (part.kind != CONFIG_COUNT) {
			*textPlace(part) = newString(buffer);
			takeConfigLine(&reading, buffer);
			continue;
		}
		if (const char *message = configMessage(takeConfigLine(&reading, buffer)))
			showError(message);
		files = (char **)calloc(reading.count > 0 ? reading.count : 1, sizeof(char *));
		if (files == NULL)
			showError(TABLE_MEMORY_ERROR);
		filesHeld = reading.count;
		fileNumber = reading.count;
	}
	configFile = NULL;
	int readToEnd = !ferror(file);
	fclose(file);
	if (readToEnd && opened.settled) {
		configKept = 1;
		memcpy(keptPath, path, strlen(path) + 1);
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
