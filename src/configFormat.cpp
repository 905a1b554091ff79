// The rules of the site's configuration file. See configFormat.h.
#include "configFormat.h"

#include <cstring>

#include "text.h"
#include "textLine.h"

// The line after the taken ones: the sixteen texts, the count, the count's
// template names and the empty-list text, then the end.
ConfigPart nextConfigPart(const ConfigReading *reading)
{
	static const ConfigPartKind TEXTS[CONFIG_TEXTS] = {
		CONFIG_LOCATION, CONFIG_LEVEL, CONFIG_LEVEL, CONFIG_LEVEL, CONFIG_LEVEL, CONFIG_TAG_NAME,
		CONFIG_TAG_NAME, CONFIG_TAG_IMAGE, CONFIG_TAG_IMAGE, CONFIG_WEEKDAY, CONFIG_WEEKDAY, CONFIG_WEEKDAY,
		CONFIG_WEEKDAY, CONFIG_WEEKDAY, CONFIG_WEEKDAY, CONFIG_WEEKDAY
	};
	static const int FIRST[] = { 0, 1, 1 + LEVELS, 1 + LEVELS + TAG_KINDS, 1 + LEVELS + 2 * TAG_KINDS };
	int at = reading->taken;
	if (at < CONFIG_TEXTS)
		return { TEXTS[at], at - FIRST[TEXTS[at]] };
	if (at == CONFIG_TEXTS)
		return { CONFIG_COUNT, 0 };
	at -= CONFIG_COUNT_LINE;
	if (at < reading->count)
		return { CONFIG_TEMPLATE, at };
	if (at == reading->count)
		return { CONFIG_EMPTY_TEXT, 0 };
	return { CONFIG_END, 0 };
}

// Takes the text of the next line. The count's line gives the number of
// template names (as toInt converts it); one outside 0 to MAX_TEMPLATES is
// refused, and the reading goes no further.
ConfigVerdict takeConfigLine(ConfigReading *reading, const char *text)
{
	if (reading->taken++ != CONFIG_TEXTS)
		return CONFIG_VALID;
	int count = toInt(text);
	if (count < 0 || count > MAX_TEMPLATES)
		return CONFIG_BAD_COUNT;
	reading->count = count;
	return CONFIG_VALID;
}

// Reads bytes piece by piece as the program reads the file, up to where it
// stops: the end of the lines it reads, a count it refuses, or the end of
// the file before a line it reads. A reading that fails has that verdict;
// one that does not, the first long line's, when there is one.
ConfigText readConfigText(const char *bytes, size_t length)
{
	ConfigText config = {};
	size_t at = 0;
	int fileLine = 1;
	for (ConfigPart part; (part = nextConfigPart(&config.reading)).kind != CONFIG_END;) {
		size_t piece = linePieceLength(bytes + at, length - at);
		if (piece == 0) {
			config.verdict = CONFIG_CUT_SHORT;
			config.verdictLine = fileLine;
			return config;
		}
		std::string text(bytes + at, lineTextLength(bytes + at, piece));
		config.lines.push_back({ text, fileLine, part });
		bool ended = bytes[at + piece - 1] == '\n' || at + piece == length;
		if (!ended && config.longLine == 0) {
			config.verdict = CONFIG_LONG_LINE;
			config.verdictLine = config.longLine = fileLine;
			const char *end = (const char *)memchr(bytes + at, '\n', length - at);
			config.longLineLength = (end != NULL ? (size_t)(end - bytes) : length) - at;
		}
		at += piece;
		if (ended)
			fileLine++;
		if (takeConfigLine(&config.reading, text.c_str()) == CONFIG_BAD_COUNT) {
			config.verdict = CONFIG_BAD_COUNT;
			config.verdictLine = config.lines.back().fileLine;
			return config;
		}
	}
	return config;
}

// The names of the templates as the program reads them, as many as were
// read.
std::vector<std::string> configTemplateNames(const ConfigText &config)
{
	std::vector<std::string> names;
	for (const ConfigLine &line : config.lines)
		if (line.part.kind == CONFIG_TEMPLATE)
			names.push_back(line.text);
	return names;
}
