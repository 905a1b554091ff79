// The options of a command line, each a name and the value in the word
// after it, refused with the command's name and the option as given.
#include "options.h"

#include <cstring>

#include "output.h"

int takeOption(const char *command, const char *const names[], int count, char **words, int at, int wordCount,
	       const char *values[])
{
	int option = 0;
	while (option < count && strcmp(words[at], names[option]) != 0)
		option++;
	if (option == count)
		fail("%s has no option %s (see fennor-tool --help)", command, quoted(words[at]).c_str());
	if (values[option] != NULL)
		fail("%s is given twice", words[at]);
	if (at + 1 == wordCount)
		fail("%s needs a value", words[at]);
	values[option] = words[at + 1];
	return at + 1;
}
