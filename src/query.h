// The query words of a request whose web server passes none as arguments.
// Apache httpd starts the program with the words of a query without "=" as
// its arguments; lighttpd, nginx with fcgiwrap and busybox httpd start it
// with none and leave the query in QUERY_STRING only.
#pragma once

#include <string>
#include <vector>

// Splits a query at each "+" and percent-decodes each word, as Apache does
// for its arguments: "%" and two hexadecimal digits (either case) stand for
// that byte, any other "%" for itself; a word ends at a decoded zero byte.
// A "+" between words, before the first or after the last gives an empty
// word.
std::vector<std::string> splitQuery(const std::string &query);

// The words of a query in the command-line form: none when query is NULL or
// empty or holds an "=", else splitQuery's.
std::vector<std::string> commandLineWords(const char *query);

// When the server passed no word (count is 1) and QUERY_STRING holds a query
// that is not empty and has no "=", replaces count and vector by the program
// name and the query's words, which live until the process ends. Otherwise
// leaves both as they are.
void takeQueryWords(int &count, char **&vector);
