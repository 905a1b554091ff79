// What the program must write, worked out from its file formats and page
// rules and independently of its code: the record form, the reading of its
// text files, the answers' framing, the escaping of a player's text and each
// edition's record block. Plain C++, shared by the black-box tests and the
// fuzz models.
#pragma once

#include <string>
#include <vector>

#include "dataDirectory.h"
#include "messages.h"

namespace oracle {

// The record form is 710 bytes: levelTag, score and year low byte first,
// month, day, weekday, hour, minute, then the name (200 bytes) and the
// message (500 bytes), each padded with zero bytes. The slot counts of the
// tables are the data directory's (dataDirectory.h): 8 forms a best table;
// the list 4 position bytes, then a ring of 100 forms per level.
enum {
	FORM_SIZE = 710,
	NAME_SIZE = 200,
	MESSAGE_SIZE = 500,
	EMPTY_TAG = 255,
	BEST_SLOTS = ::BEST_SLOTS,
	LEVELS = ::LEVELS,
	RING = ::RING_SIZE,
	LIST_BASE = ::LIST_BASE,
	TABLE_SIZE = BEST_SLOTS * FORM_SIZE,
	LIST_SIZE = LIST_BASE + LEVELS * RING * FORM_SIZE,
};

struct Form {
	int levelTag = 0;
	int score = 0;
	int year = 0, month = 0, day = 1, weekDay = 0, hour = 0, minute = 0;
	std::string name;    // cut or padded with zero bytes to 200
	std::string message; // to 500
};

// The 710-byte form of f.
std::string encode(const Form &f);
// The form at offset of bytes; name and message keep all their bytes.
Form decode(const std::string &bytes, size_t offset = 0);
// The forms one after the other: the contents of a table file.
std::string table(const std::vector<Form> &forms);
// Slot index of a table file's contents, counted from base (0 for the best
// tables, LIST_BASE for the list).
Form slot(const std::string &file, int base, int index);
// A field's text: its first size bytes up to the first zero byte.
std::string text(const std::string &field, size_t size);

// The lines a text file yields when read line by line into the 4096-byte
// working buffer: each read takes up to and including a line feed, at most
// 4095 bytes; the value is the text up to the first zero byte, without one
// trailing line feed. Reads as many as wanted; false when the file ends
// first (lines then holds those there were).
bool readLines(const std::string &file, size_t wanted, std::vector<std::string> &lines);

// A decimal conversion as atoi does it: leading white space, an optional
// sign, digits, the rest ignored, 0 without digits. The value is exact
// while it fits in 64 bits and held at a large bound beyond; overflow tells
// whether it lies outside the 32-bit range.
long long toNumber(const std::string &text, bool *overflow = nullptr);
// The same held to the 32-bit range, as the program's conversion holds it.
long long toInt(const std::string &text);

// The error lines of a function request and of a page, and the small HTML
// error page (without its header block).
std::string textError(const std::string &message);
std::string htmlError(const std::string &message);
std::string errorPage(const std::string &message);

// The HTML escaping of a player's text, which ends at its first zero byte:
// the characters HTML gives a meaning become entities, a line feed "<br>",
// a tab a space and seven "&nbsp;", a space after a space "&nbsp;". The walk
// stops once 4047 characters are out.
std::string escape(const std::string &text);

// The configured names a record block shows.
struct Names {
	std::string levels[4];
	std::string tagNames[2];
	std::string tagImages[2];
	std::string weekDays[7];
};

enum class Edition { english, chinese };

// The record block of a last-winners record in edition. A weekday outside
// 0 to 6 ends the block before its time row: weekdayError (when given) is
// then set and the block holds the items before it.
std::string recordBlock(Edition edition, const Form &f, const Names &names, bool *weekdayError = nullptr);

} // namespace oracle
