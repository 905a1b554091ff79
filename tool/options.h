// The options of a command line: a name and the value in the word after it.
#pragma once

// Takes the option words[at], one of the count names, and its value, the
// word after it, into values (by the name's index); ends the tool, naming
// command, for a word that is no such option, an option given twice or one
// without a value. Returns the index of the value's word.
int takeOption(const char *command, const char *const names[], int count, char **words, int at, int wordCount,
	       const char *values[]);
