// The rules of the site's configuration file, as the program reads it: one
// text a line, in this order, each line read by the line reader of text
// files (textLine.h, pieces of at most LINE_PIECE_SIZE bytes):
//   line 1       the location of the program (the "A" alias)
//   lines 2-5    the names of the four levels
//   lines 6-7    the name of tag 0 and the one name of every other tag
//   lines 8-9    the image of tag 0 and the one image of every other tag
//   lines 10-16  the names of the weekdays, Sunday first
//   line 17      N, the number of templates, 0 to MAX_TEMPLATES
//   N lines      the template names, template 0 first
//   one line     the text of an empty last-winners list
// Lines after it are never read. Pure: the program feeds it the lines it
// reads (takeConfigLine) and stores each where nextConfigPart says; the
// tool and the fuzz targets read a whole file's bytes (readConfigText).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dataDirectory.h"

enum { TAG_KINDS = 2, WEEKDAYS = 7, MAX_TEMPLATES = 100 };
enum { CONFIG_TEXTS = 1 + LEVELS + 2 * TAG_KINDS + WEEKDAYS, CONFIG_COUNT_LINE = CONFIG_TEXTS + 1 };

// What the next line of the configuration is, with its index among its
// kind (a level, a tag kind, a weekday, a template).
enum ConfigPartKind {
	CONFIG_LOCATION, CONFIG_LEVEL, CONFIG_TAG_NAME, CONFIG_TAG_IMAGE, CONFIG_WEEKDAY, CONFIG_COUNT,
	CONFIG_TEMPLATE, CONFIG_EMPTY_TEXT, CONFIG_END
};
struct ConfigPart {
	ConfigPartKind kind;
	int index;
};

// Whether the program reads the configuration as it is written, and the
// first reason it does not, in the order it reads the lines.
enum ConfigVerdict {
	CONFIG_VALID,
	CONFIG_LONG_LINE, // a line longer than a piece: read as two lines or more, the lines after it shifted
	CONFIG_CUT_SHORT, // the file ends before a line the program reads: every page fails
	CONFIG_BAD_COUNT, // the template count is outside 0 to MAX_TEMPLATES: every page fails
	CONFIG_VERDICTS
};

// The lines taken so far, and the template count once its line is taken.
struct ConfigReading {
	int taken;
	int count;
};

ConfigPart nextConfigPart(const ConfigReading *reading);
ConfigVerdict takeConfigLine(ConfigReading *reading, const char *text);

// A line as the program reads it: its text, the line of the file it comes
// from (1 for the first), and what it is.
struct ConfigLine {
	std::string text;
	int fileLine;
	ConfigPart part;
};

// A whole configuration read as the program reads it: the verdict with the
// line of the file it is about, the lines read up to where the program
// stops (the verdict's line included), and the first long line among them
// (0 when none) with its length, its line feed aside, whatever the verdict.
struct ConfigText {
	ConfigVerdict verdict;
	int verdictLine;
	int longLine;
	size_t longLineLength;
	ConfigReading reading;
	std::vector<ConfigLine> lines;
};

ConfigText readConfigText(const char *bytes, size_t length);
std::vector<std::string> configTemplateNames(const ConfigText &config);
