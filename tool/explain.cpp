// doctor's words for the verdicts of the formats. Every switch names every
// verdict, so that the compiler points at a new one; the unit test walks
// them all.
#include "explain.h"

#include "messages.h"
#include "textLine.h"

// "the program refuses every request with "MESSAGE"", or every
// registration.
static std::string refusesEvery(const char *what)
{
	// Gives a clause without a capital or full stop, to be set after a comma or a space. The
	// std::string at the front makes each + join text; two plain literals could not be added.
	return std::string("the program refuses every ") + what + " with \"" + SETTINGS_ERROR + "\"";
}

std::string settingsVerdictWords(SettingsVerdict verdict)
{
	switch (verdict) {
	case SETTINGS_LINE_TOO_LONG:
		// Limits and key names come from the format's constants, so the words follow when one
		// changes.
		return "a line of the settings, a comment too, holds at most " + std::to_string(SETTINGS_LINE_LIMIT) +
		       " bytes, and over a longer one " + refusesEvery("request");
	case SETTINGS_NOT_NAME_VALUE:
		return "a line of the settings is a comment, empty or name=value, and over any other " +
		       refusesEvery("request");
	case SETTINGS_UNKNOWN_NAME:
		return std::string("the settings are named ") + DATA_DIR_KEY + " and " + TOKEN_KEY +
		       ", exactly, and over any other name " + refusesEvery("request");
	case SETTINGS_EMPTY_DATA_DIR:
		return std::string(DATA_DIR_KEY) + " names a directory, and over an empty one " + refusesEvery("request");
	case SETTINGS_DIGEST_LENGTH:
		return "a digest is " + std::to_string(DIGEST_DIGITS) +
		       " hexadecimal digits, and over one of another length " + refusesEvery("request");
	case SETTINGS_DIGEST_NOT_HEX:
		return "a digest is written in 0-9 and a-f (or A-F), and over any other character " +
		       refusesEvery("request");
	case SETTINGS_NO_DATA_DIR:
		return std::string("without a ") + DATA_DIR_KEY + " line " + refusesEvery("request");
	case SETTINGS_NO_DIGEST:
		// A missing digest stops registrations only; the other faults here stop every request.
		return std::string("without a ") + TOKEN_KEY + " line " + refusesEvery("registration");
	// The last label is no fault; it is listed so that the switch names every enumerator without a
	// default, which would silence the compiler's warning.
	case SETTINGS_VALID:
	case SETTINGS_VERDICTS:
		break;
	}
	return "";
}

std::string configVerdictWords(ConfigVerdict verdict)
{
	switch (verdict) {
	case CONFIG_LONG_LINE:
		// The line feed counts, so a line with LINE_PIECE_SIZE bytes before its line feed is
		// already split. Every later line then moves down by one, and the template count is looked
		// for in the wrong place.
		return "the program reads a line of the configuration in pieces of at most " +
		       std::to_string(LINE_PIECE_SIZE) + " bytes, its line feed included, so it takes a longer one " +
		       "as two lines or more, and every line after it as the one after that";
	case CONFIG_CUT_SHORT:
		// The lines needed depend on the count: with 3 templates they are CONFIG_TEXTS + 5, namely
		// the texts, the count, 3 names and the empty-list text.
		return "the program reads " + std::to_string(CONFIG_TEXTS) + " lines of texts, the template count on line " +
		       std::to_string(CONFIG_COUNT_LINE) + ", that many template names and the text of an empty list, " +
		       "and when the file ends before them every page answers \"" + LINE_READ_ERROR + "\"";
	case CONFIG_BAD_COUNT:
		// Both ends are allowed, so a site with 0 templates is valid.
		return "the program takes 0 to " + std::to_string(MAX_TEMPLATES) + " templates, and for any other count " +
		       "on line " + std::to_string(CONFIG_COUNT_LINE) + " every page answers \"" + CONFIG_COUNT_ERROR + "\"";
	case CONFIG_VALID:
	case CONFIG_VERDICTS:
		break;
	}
	return "";
}

std::string aliasVerdictWords(AliasVerdict verdict)
{
	// The ranges below are written out as literals, not taken from constants, so a change in the
	// alias grammar must be repeated here by hand.
	switch (verdict) {
	case ALIAS_NO_LETTER:
		return "the marker ends its line, a letter must follow";
	case ALIAS_UNKNOWN_LETTER:
		return "the letter after the marker is A, B or C";
	case ALIAS_BAD_COUNTER:
		return "the code of a counter alias is 1 to 8";
	case ALIAS_BAD_SLOT:
		return "the slot of a best alias is 1 to 8";
	case ALIAS_BAD_LEVEL:
		return "the level of a list alias is 1 to 4";
	case ALIAS_BAD_FIELD:
		return "the field of a best alias is 0 to 9 or a (refused once the slot holds a game)";
	case ALIAS_VALID:
		break;
	}
	return "";
}
