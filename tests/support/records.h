// Score records, table files, counter files and registration bodies as the
// tests build and inspect them, over the record form of the oracle.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "oracle.h"

using oracle::decode;
using oracle::encode;
using oracle::FORM_SIZE;
using oracle::Form;

using oracle::slot;
using oracle::table;
using oracle::TABLE_SIZE;

// A game as a client sends it: no date, the server stamps it.
Form game(int levelTag, int score, const std::string &name, const std::string &message = "");

// A registration body: the test token (or another 16 bytes) and the form.
std::string body(const Form &f, const std::string &token);
std::string body(const Form &f);

// The local time as the program breaks it down.
struct Clock {
	int year, month, day, weekDay, hour, minute;
};
Clock localNow();
// f with the date and time of c, or of the record s.
Form dated(Form f, const Clock &c);
Form stampedLike(Form f, const Form &s);
// True when f's date and time are those of one of two moments.
bool stampedAt(const Form &f, const Clock &before, const Clock &after);
// True when f's stamp lies between two moments, both included (the
// weekday aside).
bool stampedWithin(const Form &f, const Clock &before, const Clock &after);
// The empty record (levelTag 255) dated c: an empty slot as the table check
// writes it.
Form emptyAt(const Clock &c);

// The list file with these position bytes, the records at their slots and
// empty everywhere else (by default empty records dated now).
std::string listFile(const std::string &positions, const std::map<int, Form> &records,
		     const Form &empty = emptyAt(localNow()));

// Lines of decimal numbers, each ending in a line feed.
std::string lines(const std::vector<long long> &values);
// text written over old from its first byte, without truncating it, as a
// count writes the counter back.
std::string overlay(const std::string &old, const std::string &text);
// The counter's text after a play counted at c with these two counts.
std::string countedAt(long long total, long long today, const Clock &c);
