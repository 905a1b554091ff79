/*
 * Builds 710-byte score records for tests and takes them apart again. encode writes ten header
 * bytes and two fixed-width texts, and table joins such records; slot turns a base and an index
 * into an offset for decode. body puts a token before a record, and stampedAt compares a record's
 * date with two clock readings.
 */
#include "records.h"

#include <ctime>

#include "harness.h"

static std::string padded(const std::string &text, size_t size)
{
	std::string out = text.substr(0, size);
	out.resize(size, '\0');
	return out;
}

std::string encode(const Form &f)
{
	std::string out;
	out += (char)f.levelTag;
	// Low byte first: a score of 1000 becomes 232, then 3, and decode restores it as 232 + 256 *
	// 3.
	out += (char)(f.score & 255);
	out += (char)(f.score >> 8);
	out += (char)(f.year & 255);
	out += (char)(f.year >> 8);
	out += (char)f.month;
	out += (char)f.day;
	out += (char)f.weekDay;
	out += (char)f.hour;
	out += (char)f.minute;
	out += padded(f.name, 200);
	out += padded(f.message, 500);
	return out;
}

std::string table(const std::vector<Form> &forms)
{
	std::string out;
	for (const Form &f : forms)
		out += encode(f);
	return out;
}

Form decode(const std::string &bytes, size_t offset)
{
	// Going through unsigned char keeps bytes above 127 from turning negative; at() throws
	// std::out_of_range when the header is cut short.
	auto byte = [&](size_t i) { return (int)(unsigned char)bytes.at(offset + i); };
	Form f;
	f.levelTag = byte(0);
	f.score = byte(1) + 256 * byte(2);
	f.year = byte(3) + 256 * byte(4);
	f.month = byte(5);
	f.day = byte(6);
	f.weekDay = byte(7);
	f.hour = byte(8);
	f.minute = byte(9);
	f.name = bytes.substr(offset + 10, 200);
	f.message = bytes.substr(offset + 210, 500);
	return f;
}

Form slot(const std::string &file, int base, int index)
{
	// Base 4 and index 2 give offset 4 + 2 * 710 = 1424.
	return decode(file, (size_t)base + (size_t)index * FORM_SIZE);
}

std::string body(const Form &f, const std::string &token)
{
	return token + encode(f);
}

std::string body(const Form &f)
{
	return body(f, TEST_TOKEN);
}

Clock localNow()
{
	time_t now = time(nullptr);
	struct tm local = *localtime(&now);
	return { local.tm_year, local.tm_mon, local.tm_mday, local.tm_wday, local.tm_hour, local.tm_min };
}

static bool sameMoment(const Form &f, const Clock &c)
{
	return f.year == c.year && f.month == c.month && f.day == c.day && f.weekDay == c.weekDay &&
	       f.hour == c.hour && f.minute == c.minute;
}

bool stampedAt(const Form &f, const Clock &before, const Clock &after)
{
	// The minute may turn between the two readings, so a match with either is enough.
	return sameMoment(f, before) || sameMoment(f, after);
}

Form emptyAt(const Clock &c)
{
	Form f;
	f.levelTag = 255;
	f.year = c.year;
	f.month = c.month;
	f.day = c.day;
	f.weekDay = c.weekDay;
	f.hour = c.hour;
	f.minute = c.minute;
	return f;
}
