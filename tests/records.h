// Score records and table files as the tests build and inspect them, written
// independently of the program's own code.
#pragma once

#include <string>
#include <vector>

enum { FORM_SIZE = 710, LIST_SIZE = 4 + 400 * 710, TABLE_SIZE = 8 * 710 };

struct Form {
	int levelTag = 0;
	int score = 0;
	int year = 0, month = 0, day = 1, weekDay = 0, hour = 0, minute = 0;
	std::string name;    // padded with zero bytes to 200
	std::string message; // padded with zero bytes to 500
};

// The 710-byte record form of f.
std::string encode(const Form &f);
// The forms one after the other: the contents of a table file.
std::string table(const std::vector<Form> &forms);
// The record at offset of bytes (name and message keep all their bytes).
Form decode(const std::string &bytes, size_t offset);
// Slot of a table file's contents: base 0 for the best tables, 4 for the list.
Form slot(const std::string &file, int base, int index);
// A registration body: the test token (or another 16 bytes) and the form.
std::string body(const Form &f, const std::string &token);
std::string body(const Form &f);

// The local time as the program breaks it down.
struct Clock {
	int year, month, day, weekDay, hour, minute;
};
Clock localNow();
// True when f's date and time are those of one of two moments.
bool stampedAt(const Form &f, const Clock &before, const Clock &after);
// Form with levelTag 255 and the date of c: an empty slot dated c.
Form emptyAt(const Clock &c);
