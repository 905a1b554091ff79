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

// The bytes that have a replacement, each with its replacement.
struct Replaced {
	unsigned char byte;
	const char *text;
};
static constexpr Replaced REPLACED[] = { { '\t', TAB }, { '\n', LINE_BREAK }, { ' ', NBSP }, { '"', QUOT },
					 { '&', AMP },   { '<', LT },          { '>', GT } };

static constexpr size_t textLength(const char *text)
{
	size_t length = 0;
	while (text[length] != '\0')
		length++;
	return length;
}

// The length of the longest replacement (a byte left as it is counts one).
static constexpr size_t longestReplacement(void)
{
	size_t longest = 1;
	for (const Replaced &replaced : REPLACED)
		if (textLength(replaced.text) > longest)
			longest = textLength(replaced.text);
	return longest;
}

// The walk stops before an input byte once this many characters are out.
// The last replacement may carry the output past it, so the output holds at
// most ESCAPE_BOUND - 1 plus the longest replacement characters, and its
// zero.
enum { ESCAPE_BOUND = 4047 };
static_assert(ESCAPE_BOUND - 1 + longestReplacement() + 1 <= BUFFER_SIZE,
	      "the escaped text and its zero must fit the working buffer");

// What each byte becomes: nothing for a byte copied as it stands, else its
// replacement, of which the short ones are copied as a word of
// SHORT_COPY bytes, the room that follows them included.
enum { SHORT_COPY = 8 };
struct Replacement {
	char text[SHORT_COPY];
	const char *longText;
	unsigned char length;
};
struct Replacements {
	Replacement of[256];
};
static constexpr Replacements replacements(void)
{
	Replacements table{};
	for (const Replaced &replaced : REPLACED) {
		Replacement &replacement = table.of[replaced.byte];
		size_t length = textLength(replaced.text);
		replacement.length = (unsigned char)length;
		if (length <= SHORT_COPY)
			for (size_t i = 0; i < length; i++)
				replacement.text[i] = replaced.text[i];
		else
			replacement.longText = replaced.text;
	}
	// The zero that ends the text stops the walk like a replaced byte.
	table.of[0].length = 1;
	return table;
}
static constexpr Replacements REPLACEMENTS = replacements();
static_assert(ESCAPE_BOUND - 1 + SHORT_COPY + 1 <= BUFFER_SIZE, "a short replacement's word must fit the working buffer");

// Escapes text for HTML into the working buffer and returns the length of
// the escaped text: entities for the characters HTML gives a meaning, "<br>"
// for line feeds, runs of spaces and tabs that keep their width. Only the
// space counts for a run: the second and every later space of a run is
// "&nbsp;". A byte without a replacement is copied as it is.
size_t convertString(const char *text)
{
	char *out = buffer, *const bound = buffer + ESCAPE_BOUND;
	int afterSpace = 0;
	for (const unsigned char *p = (const unsigned char *)text; out < bound; p++) {
		unsigned char c = *p;
		const Replacement &replacement = REPLACEMENTS.of[c];
		if (replacement.length == 0) {
			*out++ = (char)c;
			afterSpace = 0;
			continue;
		}
		if (c == ' ' && !afterSpace) {
			*out++ = ' ';
			afterSpace = 1;
			continue;
		}
		if (c == '\0')
			break;
		if (replacement.longText == NULL)
			memcpy(out, replacement.text, SHORT_COPY);
		else
			memcpy(out, replacement.longText, replacement.length);
		out += replacement.length;
		afterSpace = c == ' ';
	}
	*out = '\0';
	return (size_t)(out - buffer);
}
