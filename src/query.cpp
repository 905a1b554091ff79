// The query words from QUERY_STRING, for servers that pass no arguments.
#include "query.h"

#include <cstdlib>
#include <cstring>

#include "text.h"

// The words of the query and the argument vector made of them.
static std::vector<std::string> words;
static std::vector<char *> arguments;

// A "%" not followed by two hexadecimal digits is kept and the scan goes on
// with the character after it, so "%%41" gives "%A". A decoded zero byte ends
// the word: the rest of it up to the next "+" is dropped.
static std::string decodeWord(const std::string &word)
{
	std::string out;
	for (size_t i = 0; i < word.size(); i++) {
		if (word[i] != '%' || i + 2 >= word.size() ||
		    hexValue(word[i + 1]) < 0 || hexValue(word[i + 2]) < 0) {
			out += word[i];
			continue;
		}
		char byte = (char)(hexValue(word[i + 1]) * 16 + hexValue(word[i + 2]));
		if (byte == '\0')
			break;
		out += byte;
		i += 2;
	}
	return out;
}

std::vector<std::string> splitQuery(const std::string &query)
{
	std::vector<std::string> result;
	size_t start = 0;
	for (;;) {
		size_t plus = query.find('+', start);
		result.push_back(decodeWord(query.substr(start, plus == std::string::npos ? std::string::npos : plus - start)));
		if (plus == std::string::npos)
			return result;
		start = plus + 1;
	}
}

std::vector<std::string> commandLineWords(const char *query)
{
	if (query == NULL || query[0] == '\0' || strchr(query, '=') != NULL)
		return {};
	return splitQuery(query);
}

// The query is read as the environment gives it; percent escapes are decoded
// here, so the bytes they stand for reach the program unchanged in both
// builds (the Windows runtime converts the environment's other non-ASCII
// bytes by its code page, as it does the arguments).
void takeQueryWords(int &count, char **&vector)
{
	if (count != 1)
		return;
	words = commandLineWords(getenv("QUERY_STRING"));
	if (words.empty())
		return;
	arguments.push_back(vector[0]);
	for (std::string &word : words)
		arguments.push_back(&word[0]);
	arguments.push_back(NULL);
	count = (int)words.size() + 1;
	vector = arguments.data();
}
