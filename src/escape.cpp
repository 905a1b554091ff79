// The HTML escaping of a player's name or message, into the working buffer.
// It is the only escaping in the program: configured texts and template text
// reach pages as they stand.
#include "escape.h"

#include <cstddef>
#include <cstring>

#include "buffer.h"

// The replacements. The tab keeps its width: one space and seven "&nbsp;".
static constexpr char TAB[] = " &nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
static constexpr char LINE_BREAK[] = "<br>";
static constexpr char NBSP[] = "&nbsp;";
static constexpr char QUOT[] = "&quot;";
static constexpr char AMP[] = "&amp;";
static constexpr char LT[] = "&lt;";
static constexpr char GT[] = "&gt;";

// The length of the longest replacement (a byte left as it is counts one).
static constexpr size_t longestReplacement(void)
{
	const char *const all[] = { TAB, LINE_BREAK, NBSP, QUOT, AMP, LT, GT };
	size_t longest = 1;
	for (const char *text : all) {
		size_t length = 0;
		while (text[length] != '\0')
			length++;
		if (length > longest)
			longest = length;
	}
	return longest;
}

// The walk stops before an input byte once this many characters are out.
// The last replacement may carry the output past it, so the output holds at
// most ESCAPE_BOUND - 1 plus the longest replacement characters, and its
// zero.
enum { ESCAPE_BOUND = 4047 };
static_assert(ESCAPE_BOUND - 1 + longestReplacement() + 1 <= BUFFER_SIZE,
	      "the escaped text and its zero must fit the working buffer");

// Escapes text for HTML into the working buffer and returns the length of
// the escaped text: entities for the characters HTML gives a meaning, "<br>"
// for line feeds, runs of spaces and tabs that keep their width. Only the
// space counts for a run: the second and every later space of a run is
// "&nbsp;". A byte without a replacement is copied as it is.
size_t convertString(const char *text)
{
	size_t out = 0;
	int afterSpace = 0;
	for (const unsigned char *p = (const unsigned char *)text; *p != '\0' && out < ESCAPE_BOUND; p++) {
		const char *replacement;
		size_t length;
		switch (*p) {
		case '\t': replacement = TAB; length = sizeof TAB - 1; break;
		case '\n': replacement = LINE_BREAK; length = sizeof LINE_BREAK - 1; break;
		case ' ':
			if (!afterSpace) {
				buffer[out++] = ' ';
				afterSpace = 1;
				continue;
			}
			replacement = NBSP;
			length = sizeof NBSP - 1;
			break;
		case '"': replacement = QUOT; length = sizeof QUOT - 1; break;
		case '&': replacement = AMP; length = sizeof AMP - 1; break;
		case '<': replacement = LT; length = sizeof LT - 1; break;
		case '>': replacement = GT; length = sizeof GT - 1; break;
		default:
			buffer[out++] = (char)*p;
			afterSpace = 0;
			continue;
		}
		memcpy(buffer + out, replacement, length);
		out += length;
		afterSpace = *p == ' ';
	}
	buffer[out] = '\0';
	return out;
}
