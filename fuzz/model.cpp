// The reference models of the fuzz targets. See model.h.
#include "model.h"

#include <cstdio>

namespace model {

const char HTML_HEADER[] = "Content-Type: text/html\nExpires: Tue, 20 Aug 1996 14:25:27 GMT\n\n";
const char PARSE_ERROR[] = "Parse error, can't recognize replace alias.";

std::string htmlError(const std::string &message)
{
	return "<br>Error!<br>\n" + message + "\n";
}

std::string textError(const std::string &message)
{
	return "+err\n" + message + "\n";
}

std::string errorPage(const std::string &message)
{
	return "<html><head><title>\nError!\n</title></head><body>\n" + message + "\n</body></html>\n";
}

bool readLines(const std::string &file, size_t wanted, std::vector<std::string> &lines)
{
	enum { PIECE = 4095 };
	lines.clear();
	size_t at = 0;
	while (lines.size() < wanted) {
		if (at >= file.size())
			return false;
		size_t length = file.size() - at < PIECE ? file.size() - at : PIECE;
		size_t feed = file.find('\n', at);
		if (feed != std::string::npos && feed < at + length)
			length = feed - at + 1;
		std::string piece = file.substr(at, length);
		at += length;
		size_t zero = piece.find('\0');
		if (zero != std::string::npos)
			piece.resize(zero);
		if (!piece.empty() && piece.back() == '\n')
			piece.pop_back();
		lines.push_back(piece);
	}
	return true;
}

long long toNumber(const std::string &text, bool *overflow)
{
	const long long BOUND = 1LL << 40;
	size_t at = 0;
	while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
		at++;
	bool negative = false;
	if (at < text.size() && (text[at] == '-' || text[at] == '+'))
		negative = text[at++] == '-';
	long long value = 0;
	for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; at++) {
		value = value * 10 + (text[at] - '0');
		if (value > BOUND)
			value = BOUND;
	}
	if (negative)
		value = -value;
	if (overflow != nullptr)
		*overflow = value > 2147483647LL || value < -2147483648LL;
	return value;
}

Config readConfig(const std::string &file)
{
	Config config;
	std::vector<std::string> lines;
	if (!readLines(file, 17, lines)) {
		config.error = "Can not read the file.";
		return config;
	}
	config.location = lines[0];
	for (int i = 0; i < 4; i++)
		config.levels[i] = lines[1 + i];
	for (int i = 0; i < 2; i++) {
		config.tagNames[i] = lines[5 + i];
		config.tagImages[i] = lines[7 + i];
	}
	for (int i = 0; i < 7; i++)
		config.weekDays[i] = lines[9 + i];
	long long count = toNumber(lines[16]);
	if (count < 0 || count > 100) {
		config.error = "wrong Fennor.ini";
		return config;
	}
	if (!readLines(file, 17 + (size_t)count + 1, lines)) {
		config.error = "Can not read the file.";
		return config;
	}
	config.templates.assign(lines.begin() + 17, lines.begin() + 17 + count);
	config.empty = lines[17 + count];
	config.ok = true;
	return config;
}

std::string escape(const std::string &text)
{
	enum { BOUND = 4047 };
	std::string out;
	bool afterSpace = false;
	for (unsigned char c : text) {
		if (c == '\0' || out.size() >= BOUND)
			break;
		switch (c) {
		case '\t':
			out += " ";
			for (int i = 0; i < 7; i++)
				out += "&nbsp;";
			break;
		case '\n': out += "<br>"; break;
		case ' ': out += afterSpace ? "&nbsp;" : " "; break;
		case '"': out += "&quot;"; break;
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		default: out += (char)c; break;
		}
		afterSpace = c == ' ';
	}
	return out;
}

static std::string field(const std::string &text, size_t size)
{
	std::string bytes = text.substr(0, size);
	bytes.resize(size, '\0');
	return bytes;
}

std::string Record::form(void) const
{
	std::string bytes(10, '\0');
	bytes[0] = (char)levelTag;
	bytes[1] = (char)(score & 0xff);
	bytes[2] = (char)(score >> 8);
	bytes[3] = (char)(year & 0xff);
	bytes[4] = (char)(year >> 8);
	bytes[5] = (char)month;
	bytes[6] = (char)day;
	bytes[7] = (char)weekDay;
	bytes[8] = (char)hour;
	bytes[9] = (char)minute;
	return bytes + field(name, NAME_SIZE) + field(message, MESSAGE_SIZE);
}

Record Record::fromForm(const std::string &bytes)
{
	auto at = [&](size_t i) { return (unsigned)(unsigned char)bytes[i]; };
	Record record;
	record.levelTag = (uint8_t)at(0);
	record.score = (uint16_t)(at(1) + 256 * at(2));
	record.year = (uint16_t)(at(3) + 256 * at(4));
	record.month = (uint8_t)at(5);
	record.day = (uint8_t)at(6);
	record.weekDay = (uint8_t)at(7);
	record.hour = (uint8_t)at(8);
	record.minute = (uint8_t)at(9);
	record.name = bytes.substr(10, NAME_SIZE);
	record.message = bytes.substr(10 + NAME_SIZE, MESSAGE_SIZE);
	return record;
}

static std::string untilZero(const std::string &bytes)
{
	size_t zero = bytes.find('\0');
	return zero == std::string::npos ? bytes : bytes.substr(0, zero);
}

std::string Record::nameText(void) const
{
	return untilZero(name.substr(0, NAME_SIZE));
}

std::string Record::messageText(void) const
{
	return untilZero(message.substr(0, MESSAGE_SIZE));
}

Record makeRecord(int levelTag, int score, int year, int month, int day, int weekDay, int hour, int minute,
		  const std::string &name, const std::string &message)
{
	Record record;
	record.levelTag = (uint8_t)levelTag;
	record.score = (uint16_t)score;
	record.year = (uint16_t)year;
	record.month = (uint8_t)month;
	record.day = (uint8_t)day;
	record.weekDay = (uint8_t)weekDay;
	record.hour = (uint8_t)hour;
	record.minute = (uint8_t)minute;
	record.name = name;
	record.message = message;
	return record;
}

Record emptyRecord(int year, int month, int day, int weekDay, int hour, int minute)
{
	return makeRecord(EMPTY, 0, year, month, day, weekDay, hour, minute, "", "");
}

std::string englishBlock(const Record &record, const Config &config, bool &weekdayError)
{
	int tag = record.levelTag >> 2 ? 1 : 0;
	std::string out;
	out += "<p align=\"center\"><table width=\"75%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" "
	       "bgcolor=\"#000000\" align=\"center\"><tr><td>\n";
	out += "<table width=\"100%\" border=\"0\" cellspacing=\"1\">\n<tr>\n";
	out += "<td width=\"10%\" bgcolor=\"#FFFFEE\">Level: " + config.levels[record.levelTag & 3] + "</td>\n";
	out += "<td width=\"90%\" bgcolor=\"#DDEEFF\">Tag: <img src=\"" + config.tagImages[tag] + "\" alt=\"" +
	       config.tagNames[tag] + "\"></td>\n";
	out += "</tr>\n<tr>\n";
	out += "<td width=\"10%\" bgcolor=\"#EEEEFF\">Score: " + std::to_string(record.score) + " seconds</td>\n";
	out += "<td width=\"90%\" bgcolor=\"#EEFFEE\">Name: " + escape(record.nameText()) + "</td>\n";
	out += "</tr>\n<tr bgcolor=\"#FFEEEE\">\n";
	weekdayError = record.weekDay > 6;
	if (weekdayError)
		return out;
	char minute[16];
	snprintf(minute, sizeof minute, "%02d", record.minute);
	out += "<td colspan=\"2\">Time: " + std::to_string(record.year + 1900) + "/" +
	       std::to_string(record.month + 1) + "/" + std::to_string(record.day) + ", " +
	       config.weekDays[record.weekDay] + ", " + std::to_string(record.hour) + ":" + minute + "</td>\n";
	out += "</tr>\n<tr bgcolor=\"#EEEEEE\">\n";
	out += "<td width=\"10%\">Message: </td>\n";
	out += "<td width=\"90%\">" + escape(record.messageText()) + "</td>";
	out += "</tr>\n</table>\n";
	out += "</td></tr></table></p>\n";
	return out;
}

} // namespace model
