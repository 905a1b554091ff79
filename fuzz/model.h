// Small reference models of what the fuzz targets check the program
// against: reading text lines, converting numbers, the site configuration,
// HTML escaping, the record form and the English record block. They are
// written from the file formats and page rules, independently of the
// program's code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace model {

// The lines a text file yields when read line by line into the 4096-byte
// working buffer: each read takes up to and including a line feed, at most
// 4095 bytes; the value is the text up to the first zero byte, without one
// trailing line feed. Reads as many as wanted; false when the file ends
// first.
bool readLines(const std::string &file, size_t wanted, std::vector<std::string> &lines);

// A decimal conversion as atoi does it: leading white space, an optional
// sign, digits, the rest ignored, 0 without digits. The value is exact
// while it fits in 64 bits and held at a large bound beyond; overflow tells
// whether it lies outside the 32-bit range.
long long toNumber(const std::string &text, bool *overflow = nullptr);

// The site configuration, or the message that ends its reading.
struct Config {
	bool ok = false;
	std::string error;
	std::string location;
	std::string levels[4];
	std::string tagNames[2];
	std::string tagImages[2];
	std::string weekDays[7];
	std::vector<std::string> templates;
	std::string empty; // the text for an empty last-winners list
};
Config readConfig(const std::string &file);

// The HTML escaping of a player's text (the text ends at its first zero
// byte).
std::string escape(const std::string &text);

enum { RECORD_SIZE = 710, NAME_SIZE = 200, MESSAGE_SIZE = 500, EMPTY = 255 };

// One score record with its fields and its 710-byte form.
struct Record {
	uint8_t levelTag = EMPTY;
	uint16_t score = 0;
	uint16_t year = 0;
	uint8_t month = 0, day = 1, weekDay = 0, hour = 0, minute = 0;
	std::string name;    // the field's bytes, at most 200
	std::string message; // at most 500

	std::string form(void) const;
	static Record fromForm(const std::string &bytes);
	// The texts of name and message: up to the first zero byte.
	std::string nameText(void) const;
	std::string messageText(void) const;
};

// A record with these fields.
Record makeRecord(int levelTag, int score, int year, int month, int day, int weekDay, int hour, int minute,
		  const std::string &name, const std::string &message);

// The empty record stamped with this local date and time, as the table
// check writes it.
Record emptyRecord(int year, int month, int day, int weekDay, int hour, int minute);

// The English record block of a last-winners record. A weekday outside 0 to
// 6 ends the block before its time row: weekdayError is then set and the
// block holds the items before it.
std::string englishBlock(const Record &record, const Config &config, bool &weekdayError);

// Fixed texts of the responses.
extern const char HTML_HEADER[];
std::string htmlError(const std::string &message); // the error lines of a page
std::string textError(const std::string &message); // the error lines of a function request
std::string errorPage(const std::string &message); // the small HTML error page
extern const char PARSE_ERROR[];

} // namespace model
