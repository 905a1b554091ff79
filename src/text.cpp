// Text and number helpers that never fail: a prefix test and the number
// conversion of every decimal line the program reads.
#include "text.h"

#include <climits>

// 1 when text begins with every character of prefix, else 0.
int startFrom(const char *text, const char *prefix)
{
	while (*prefix != '\0')
		if (*text++ != *prefix++)
			return 0;
	return 1;
}

// Converts the way atoi does (leading white space, an optional sign, decimal
// digits, the rest ignored, 0 without digits), but saturates to the 32-bit
// range instead of overflowing.
int toInt(const char *text)
{
	while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
		text++;
	int negative = *text == '-';
	if (*text == '-' || *text == '+')
		text++;
	long long value = 0;
	for (; *text >= '0' && *text <= '9'; text++) {
		value = value * 10 + (*text - '0');
		if (value > (long long)INT_MAX + 1)
			value = (long long)INT_MAX + 1;
	}
	if (negative)
		return (int)-value;
	return value > INT_MAX ? INT_MAX : (int)value;
}

// The value of a hexadecimal digit, or -1 for any other character.
int hexValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}
