/*
 * Makes the records, request bodies and file contents that tests feed to the program or compare
 * with its results. game builds an undated record and dated adds a moment, a step that stampedLike
 * and emptyAt share. The stamped checks compare a record's date with clock readings, and listFile,
 * countedAt and overlay put together whole file contents.
 */
#include "records.h"

#include <ctime>

#include "site.h"

Form game(int levelTag, int score, const std::string &name, const std::string &message)
{
	Form f;
	f.levelTag = levelTag;
	f.score = score;
	f.name = name;
	f.message = message;
	return f;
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
	// The fields stay as struct tm has them: years since 1900, months from 0, Sunday as weekday 0.
	return { local.tm_year, local.tm_mon, local.tm_mday, local.tm_wday, local.tm_hour, local.tm_min };
}

Form dated(Form f, const Clock &c)
{
	f.year = c.year, f.month = c.month, f.day = c.day, f.weekDay = c.weekDay, f.hour = c.hour, f.minute = c.minute;
	return f;
}

Form stampedLike(Form f, const Form &s)
{
	return dated(f, { s.year, s.month, s.day, s.weekDay, s.hour, s.minute });
}

static bool sameMoment(const Form &f, const Clock &c)
{
	return f.year == c.year && f.month == c.month && f.day == c.day && f.weekDay == c.weekDay &&
	       f.hour == c.hour && f.minute == c.minute;
}

bool stampedAt(const Form &f, const Clock &before, const Clock &after)
{
	return sameMoment(f, before) || sameMoment(f, after);
}

// Gives moments a number that grows with time, for comparison only, not a true count of minutes.
// Months count as 31 days, so short ones leave gaps but keep the order: January 31 gives 31 days
// and February 1 gives 1 * 31 + 1 = 32.
static long long minuteKey(long long year, long long month, long long day, long long hour, long long minute)
{
	return (((year * 12 + month) * 31 + day) * 24 + hour) * 60 + minute;
}

bool stampedWithin(const Form &f, const Clock &before, const Clock &after)
{
	long long stamp = minuteKey(f.year, f.month, f.day, f.hour, f.minute);
	return minuteKey(before.year, before.month, before.day, before.hour, before.minute) <= stamp &&
	       stamp <= minuteKey(after.year, after.month, after.day, after.hour, after.minute);
}

Form emptyAt(const Clock &c)
{
	Form f;
	f.levelTag = oracle::EMPTY_TAG;
	return dated(f, c);
}

std::string listFile(const std::string &positions, const std::map<int, Form> &records, const Form &empty)
{
	std::string out = positions;
	// Keys outside this range are ignored; a slot without a record gets the empty one.
	for (int k = 0; k < oracle::LEVELS * oracle::RING; k++) {
		auto found = records.find(k);
		out += encode(found != records.end() ? found->second : empty);
	}
	return out;
}

std::string lines(const std::vector<long long> &values)
{
	std::string out;
	for (long long v : values)
		out += std::to_string(v) + "\n";
	return out;
}

std::string countedAt(long long total, long long today, const Clock &c)
{
	// The weekday comes last here, after the minute, unlike its place in Clock.
	return lines({ total, today, c.year, c.month, c.day, c.hour, c.minute, c.weekDay });
}

std::string overlay(const std::string &old, const std::string &text)
{
	// The tail of a longer old text stays: "12\n" over "100\n" gives "12\n\n".
	return text.size() >= old.size() ? text : text + old.substr(text.size());
}
