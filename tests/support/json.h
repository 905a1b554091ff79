// A small strict JSON reader, for the companion tool's output.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// A JSON value. The tool writes printable ASCII only, every other byte of
// a text escaped; strings keep one byte per character, and characters above
// \u00ff are refused.
struct Json {
	enum Kind { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
	bool boolean = false;
	long long number = 0;
	std::string text;
	std::vector<Json> items;
	std::map<std::string, Json> members;

	const Json &operator[](const std::string &key) const
	{
		auto found = members.find(key);
		if (kind != OBJECT || found == members.end())
			throw std::runtime_error("no member " + key);
		return found->second;
	}
	const Json &operator[](size_t index) const
	{
		if (kind != ARRAY || index >= items.size())
			throw std::runtime_error("no item " + std::to_string(index));
		return items[index];
	}
	bool isNull() const { return kind == NUL; }
};

// The one JSON value of text, which must hold nothing else; throws
// std::runtime_error where the text is not that.
Json parseJson(const std::string &text);
