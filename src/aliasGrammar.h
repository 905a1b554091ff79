// The grammar of a template's aliases: the marker, the letter behind it, the
// code characters each letter takes, and which codes are valid. Pure: it
// reads the text it is given and returns a verdict, and what an alias
// writes is the page's (alias.cpp). The program and the fuzz model of a
// template read aliases through it.
#pragma once

#include <cstddef>

#include "textLine.h"

// Every alias starts with the marker, matched exactly.
inline constexpr char ALIAS_MARKER[] = "%Replace%";
enum { ALIAS_MARKER_SIZE = sizeof ALIAS_MARKER - 1 };

// A template is scanned in the pieces of the line reader (textLine.h): one
// line up to and including its line feed, never more than
// TEMPLATE_PIECE_SIZE bytes. An alias is recognised only when all of it
// lies within one piece.
enum { TEMPLATE_PIECE_SIZE = LINE_PIECE_SIZE };

// The letter behind the marker: "A" the location, "B" a best alias with a
// kind, a selector and a field character, "C" a counter alias with one code
// character. ALIAS_NONE for any other letter, or none.
enum AliasLetter { ALIAS_NONE, ALIAS_LOCATION, ALIAS_BEST, ALIAS_COUNTER };

// The kind character of a best alias: "1" the all-time table, "2" the today
// table, "3" the last-winners list; any other kind writes nothing.
enum BestKind { BEST_NOTHING, BEST_ALL_TIME, BEST_TODAY, BEST_LIST };

// The field of a best record, by field character "0" to "9" and "a".
enum BestField {
	FIELD_MESSAGE, FIELD_LEVEL, FIELD_TAG, FIELD_SCORE, FIELD_YEAR, FIELD_MONTH,
	FIELD_DAY, FIELD_HOUR, FIELD_MINUTE, FIELD_NAME, FIELD_WEEKDAY
};
enum { BEST_FIELDS = FIELD_WEEKDAY + 1 };

// The value of a counter alias, by code character "1" to "8".
enum CounterValue {
	COUNT_TOTAL, COUNT_TODAY, COUNT_YEAR, COUNT_MONTH, COUNT_DAY, COUNT_HOUR,
	COUNT_MINUTE, COUNT_WEEKDAY
};

// Whether an alias is one, and the first reason it is not. The page refuses
// each kind of invalid alias with the parse error, at the moment its rule
// is looked at: a counter code after the counter was loaded, a selector
// after the tables were checked, a field only once its slot holds a game.
enum AliasVerdict {
	ALIAS_VALID,
	ALIAS_NO_LETTER,       // the piece ends behind the marker, or a line end follows it
	ALIAS_UNKNOWN_LETTER,  // the letter is not "A", "B" or "C"
	ALIAS_BAD_COUNTER,     // the counter code is not "1" to "8"
	ALIAS_BAD_SLOT,        // the selector of a best-table alias is not "1" to "8"
	ALIAS_BAD_LEVEL,       // the selector of a list alias is not "1" to "4"
	ALIAS_BAD_FIELD        // the field of a best-table alias is not "0" to "9" or "a"
};
enum { ALIAS_VERDICTS = ALIAS_BAD_FIELD + 1 };

// An alias read behind its marker. consumed is how many characters it takes
// behind the marker, the letter included (1 for "A", 4 for "B", 2 for "C",
// and 1 for a letter that is no alias's), but never more than the piece
// holds. kind is set for every best alias; slot (0 to 7), level (0 to 3),
// field and counter where the letter and kind use them and their codes are
// valid.
struct Alias {
	AliasVerdict verdict;
	AliasLetter letter;
	size_t consumed;
	BestKind kind;
	int slot;
	int level;
	BestField field;
	CounterValue counter;
};

const char *findAliasMarker(const char *text, size_t length);
Alias parseAlias(const char *letter, size_t available);
