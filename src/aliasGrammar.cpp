// The grammar of a template's aliases.
#include "aliasGrammar.h"

#include <cstring>

// The first marker in text[0, length), or NULL.
const char *findAliasMarker(const char *text, size_t length)
{
	const char *end = text + length;
	while (length >= ALIAS_MARKER_SIZE) {
		const char *percent = (const char *)memchr(text, ALIAS_MARKER[0], length - ALIAS_MARKER_SIZE + 1);
		if (percent == NULL)
			return NULL;
		if (memcmp(percent, ALIAS_MARKER, ALIAS_MARKER_SIZE) == 0)
			return percent;
		text = percent + 1;
		length = (size_t)(end - text);
	}
	return NULL;
}

// The field characters, in the order of BestField.
static const char FIELD_CODES[] = "0123456789a";
static_assert(sizeof FIELD_CODES - 1 == BEST_FIELDS, "one character a field");

// The best alias of kind, selector and field characters.
static void parseBest(const char code[3], Alias *alias)
{
	char kind = code[0], selector = code[1], field = code[2];
	if (kind == '1' || kind == '2') {
		alias->kind = kind == '1' ? BEST_ALL_TIME : BEST_TODAY;
		if (selector < '1' || selector > '8') {
			alias->verdict = ALIAS_BAD_SLOT;
			return;
		}
		alias->slot = selector - '1';
		const char *at = field != '\0' ? strchr(FIELD_CODES, field) : NULL;
		if (at == NULL) {
			alias->verdict = ALIAS_BAD_FIELD;
			return;
		}
		alias->field = (BestField)(at - FIELD_CODES);
	} else if (kind == '3') {
		alias->kind = BEST_LIST;
		if (selector < '1' || selector > '4') {
			alias->verdict = ALIAS_BAD_LEVEL;
			return;
		}
		alias->level = selector - '1';
	}
}

// The alias whose letter is at letter, where the piece holds available
// characters from there on. The code characters that the piece lacks count
// as zero bytes, which no code accepts.
Alias parseAlias(const char *letter, size_t available)
{
	Alias alias = {};
	if (available == 0) {
		alias.verdict = ALIAS_NO_LETTER;
		return alias;
	}
	char code[3] = { 0, 0, 0 };
	for (size_t i = 0; i < 3 && available > 1 + i; i++)
		code[i] = letter[1 + i];
	size_t length = 1;
	switch (*letter) {
	case 'A':
		alias.letter = ALIAS_LOCATION;
		break;
	case 'B':
		alias.letter = ALIAS_BEST;
		length = 4;
		parseBest(code, &alias);
		break;
	case 'C':
		alias.letter = ALIAS_COUNTER;
		length = 2;
		if (code[0] < '1' || code[0] > '8')
			alias.verdict = ALIAS_BAD_COUNTER;
		else
			alias.counter = (CounterValue)(code[0] - '1');
		break;
	case '\n':
	case '\r':
		alias.verdict = ALIAS_NO_LETTER;
		break;
	default:
		alias.verdict = ALIAS_UNKNOWN_LETTER;
	}
	alias.consumed = available < length ? available : length;
	return alias;
}
