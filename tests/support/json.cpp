/*
 * Parses JSON text by recursive descent into a tree of Json values. One cursor, at, moves forward
 * through the text: value picks a branch by the next characters and calls itself for array items
 * and object members, while take advances only on a match. Syntax errors go through bad, which
 * throws with the cursor position. parseJson accepts the result only when the cursor has reached
 * the end.
 */
#include "json.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

struct JsonReader {
	const std::string &s;
	size_t at = 0;

	[[noreturn]] void bad(const char *what)
	{
		throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(at));
	}
	void space()
	{
		while (at < s.size() && strchr(" \t\r\n", s[at]) != nullptr)
			at++;
	}
	bool take(const char *word)
	{
		size_t n = strlen(word);
		if (s.compare(at, n, word) != 0)
			return false;
		at += n;
		return true;
	}
	std::string string()
	{
		if (!take("\""))
			bad("string expected");
		std::string out;
		for (;;) {
			if (at >= s.size())
				bad("unterminated string");
			unsigned char c = (unsigned char)s[at++];
			if (c == '"')
				return out;
			if (c < 0x20 || c > 0x7e)
				bad("raw byte outside printable ASCII");
			if (c != '\\') {
				out += (char)c;
				continue;
			}
			// An escape cut off by the end of the text reads as a zero byte and ends in "bad
			// escape".
			char e = at < s.size() ? s[at++] : '\0';
			const char *plain = strchr("\"\\/bfnrt", e);
			// strchr also finds the terminating zero of its list, hence the separate test of e.
			if (plain != nullptr && e != '\0') {
				// Both lists run in the same order: n is at index 5 of the letters, and index 5
				// here is a line feed.
				out += "\"\\/\b\f\n\r\t"[plain - "\"\\/bfnrt"];
			} else if (e == 'u' && at + 4 <= s.size()) {
				unsigned long code = strtoul(s.substr(at, 4).c_str(), nullptr, 16);
				// strtoul would accept a sign, leading blanks or a shorter number, so all four
				// characters are checked as hex digits.
				if (s.substr(at, 4).find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
					bad("bad \\u escape");
				if (code > 0xff)
					bad("character above \\u00ff");
				out += (char)code;
				at += 4;
			} else {
				bad("bad escape");
			}
		}
	}
	Json value()
	{
		space();
		Json v;
		if (take("null")) {
		} else if (take("true")) {
			v.kind = Json::BOOLEAN;
			v.boolean = true;
		} else if (take("false")) {
			v.kind = Json::BOOLEAN;
		} else if (at < s.size() && s[at] == '"') {
			v.kind = Json::STRING;
			v.text = string();
		} else if (take("[")) {
			v.kind = Json::ARRAY;
			space();
			if (!take("]")) {
				// value skips the blanks on both sides of an item, so the comma or bracket is
				// next.
				do
					v.items.push_back(value());
				while (take(","));
				if (!take("]"))
					bad("] expected");
			}
		} else if (take("{")) {
			v.kind = Json::OBJECT;
			space();
			if (!take("}")) {
				do {
					space();
					std::string key = string();
					space();
					if (!take(":"))
						bad(": expected");
					if (v.members.count(key))
						bad("duplicate key");
					v.members[key] = value();
				} while (take(","));
				if (!take("}"))
					bad("} expected");
			}
		} else {
			size_t start = at;
			if (at < s.size() && s[at] == '-')
				at++;
			while (at < s.size() && isdigit((unsigned char)s[at]))
				at++;
			// Without a digit nothing was read as a number; a lone minus sign is refused too.
			if (at == start || (at == start + 1 && s[start] == '-'))
				bad("value expected");
			v.kind = Json::NUMBER;
			// Only whole numbers are read: in 1.5 the cursor stops at the point, which the caller
			// then refuses. Values beyond long long make stoll throw std::out_of_range.
			v.number = std::stoll(s.substr(start, at - start));
		}
		space();
		return v;
	}
};

} // namespace

Json parseJson(const std::string &text)
{
	JsonReader reader{ text };
	Json v = reader.value();
	if (reader.at != text.size())
		reader.bad("text after the value");
	return v;
}
