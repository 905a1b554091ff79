// The expectations shared by the black-box tests and the fuzz models. See
// oracle.h.
#include "oracle.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace oracle {

// Longer text is cut, shorter text filled up: a 3-byte name with size 200 gets 197 zero bytes.
static std::string padded(const std::string &text, size_t size)
{
	std::string out = text.substr(0, size);
	out.resize(size, '\0');
	return out;
}

std::string encode(const Form &f)
{
	// The order of these appends is the file layout, and decode() reads the same offsets. Score
	// 300 is written as the bytes 44 and 1, since 300 = 44 + 256 * 1; bits above the sixteenth are
	// lost.
	std::string out;
	out += (char)f.levelTag;
	out += (char)(f.score & 255);
	out += (char)(f.score >> 8);
	out += (char)(f.year & 255);
	out += (char)(f.year >> 8);
	out += (char)f.month;
	out += (char)f.day;
	out += (char)f.weekDay;
	out += (char)f.hour;
	out += (char)f.minute;
	out += padded(f.name, NAME_SIZE);
	out += padded(f.message, MESSAGE_SIZE);
	return out;
}

Form decode(const std::string &bytes, size_t offset)
{
	// The cast keeps bytes above 127 from turning negative. at() throws when one of the ten
	// leading bytes is missing, whereas a file ending inside the name or message just gives a
	// shorter string.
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
	f.name = bytes.substr(offset + 10, NAME_SIZE);
	f.message = bytes.substr(offset + 10 + NAME_SIZE, MESSAGE_SIZE);
	return f;
}

std::string table(const std::vector<Form> &forms)
{
	std::string out;
	for (const Form &f : forms)
		out += encode(f);
	return out;
}

Form slot(const std::string &file, int base, int index)
{
	// With base 4, slot 3 starts at 4 + 3 * 710 = 2134.
	return decode(file, (size_t)base + (size_t)index * FORM_SIZE);
}

std::string text(const std::string &field, size_t size)
{
	// Cutting to size first means that a field filled to its last byte, with no zero, still ends
	// there.
	std::string bytes = field.substr(0, size);
	size_t zero = bytes.find('\0');
	return zero == std::string::npos ? bytes : bytes.substr(0, zero);
}

bool readLines(const std::string &file, size_t wanted, std::vector<std::string> &lines)
{
	// A longer line comes out as several entries: 5000 bytes and a line feed give entries of 4095
	// and 905 characters. A line of exactly 4095 characters is followed by an empty entry, because
	// its line feed is left for the next read.
	enum { PIECE = 4095 };
	lines.clear();
	size_t at = 0;
	while (lines.size() < wanted) {
		if (at >= file.size())
			return false;
		size_t length = std::min(file.size() - at, (size_t)PIECE);
		size_t feed = file.find('\n', at);
		if (feed != std::string::npos && feed < at + length)
			length = feed - at + 1;
		std::string piece = file.substr(at, length);
		at += length;
		// The position has already moved past the whole piece, so what follows a zero byte is
		// dropped and not read as another line: "ab\0c\n" yields "ab".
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
	// Far outside the 32-bit range, yet small enough that ten times it plus a digit fits in 64
	// bits. Holding the value here keeps long digit strings from overflowing and still reports
	// them as out of range.
	const long long BOUND = 1LL << 40;
	size_t at = 0;
	while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
		at++;
	bool negative = false;
	// One sign at most is taken, so "+-5" has no digits after its sign and gives 0.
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
	// 2147483648 sets the flag, -2147483648 does not.
	if (overflow != nullptr)
		*overflow = value > INT_MAX || value < INT_MIN;
	return value;
}

long long toInt(const std::string &text)
{
	// 3000000000 becomes 2147483647.
	long long value = toNumber(text);
	return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : value;
}

std::string textError(const std::string &message)
{
	// Without a header block and with bare line feeds, unlike the harness function of the same
	// name.
	return "+err\n" + message + "\n";
}

std::string htmlError(const std::string &message)
{
	return "<br>Error!<br>\n" + message + "\n";
}

std::string errorPage(const std::string &message)
{
	return "<html><head><title>\nError!\n</title></head><body>\n" + message + "\n</body></html>\n";
}

std::string escape(const std::string &text)
{
	// Tested before each byte; the longest replacement, a tab's 43
	// characters, may carry the text past it.
	enum { BOUND = 4047 };
	std::string out;
	bool afterSpace = false;
	for (unsigned char c : text) {
		// A tab met at 4046 characters is still written whole and brings the text to 4089.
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
		// Looks at the input byte, not at what was written: three spaces give " &nbsp;&nbsp;", but
		// a space after a tab stays plain.
		afterSpace = c == ' ';
	}
	return out;
}

// The labels of a record block and the separators of its time cell.
struct Labels {
	// Both tables below are filled by position, so a new label must go into the same place in
	// each.
	const char *level, *tag, *score, *seconds, *name, *time, *message;
	const char *afterYear, *afterMonth, *afterDay, *comma;
};

// GB2312: 级别 标记 成绩 秒 姓名 时间 留言, each with a full-width colon
// (A3 BA); 年 月 日 and the full-width comma (A3 AC).
static const Labels CHINESE = {
	"\xbc\xb6\xb1\xf0\xa3\xba", "\xb1\xea\xbc\xc7\xa3\xba", "\xb3\xc9\xbc\xa8\xa3\xba", "\xc3\xeb",
	"\xd0\xd5\xc3\xfb\xa3\xba", "\xca\xb1\xbc\xe4\xa3\xba", "\xc1\xf4\xd1\xd4\xa3\xba",
	"\xc4\xea", "\xd4\xc2", "\xc8\xd5", "\xa3\xac",
};
static const Labels ENGLISH = {
	"Level: ", "Tag: ", "Score: ", " seconds", "Name: ", "Time: ", "Message: ", "/", "/", "", ", ",
};

std::string recordBlock(Edition edition, const Form &f, const Names &names, bool *weekdayError)
{
	const Labels &l = edition == Edition::english ? ENGLISH : CHINESE;
	// The low two bits of levelTag choose the level and the rest the tag, where every nonzero
	// value counts as 1: levelTag 6 shows level 2 and tag 1.
	int tag = (f.levelTag & 255) >> 2 ? 1 : 0;
	std::string out;
	if (edition == Edition::english)
		out += "<p align=\"center\"><table width=\"75%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" "
		       "bgcolor=\"#000000\" align=\"center\"><tr><td>\n"
		       "<table width=\"100%\" border=\"0\" cellspacing=\"1\">\n<tr>\n";
	else
		out += "<table width=\"75%\" border=\"0\" cellspacing=\"0\" align=\"center\">\n<tr>\n";
	out += "<td width=\"10%\" bgcolor=\"#FFFFEE\">" + std::string(l.level) + names.levels[f.levelTag & 3] + "</td>\n";
	out += "<td width=\"90%\" bgcolor=\"#DDEEFF\">" + std::string(l.tag) + "<img src=\"" + names.tagImages[tag] +
	       "\" alt=\"" + names.tagNames[tag] + "\"></td>\n";
	out += "</tr>\n<tr>\n";
	out += "<td width=\"10%\" bgcolor=\"#EEEEFF\">" + std::string(l.score) + std::to_string(f.score) + l.seconds + "</td>\n";
	out += "<td width=\"90%\" bgcolor=\"#EEFFEE\">" + std::string(l.name) + escape(text(f.name, NAME_SIZE)) + "</td>\n";
	out += "</tr>\n<tr bgcolor=\"#FFEEEE\">\n";
	// weekDay indexes a seven-entry array further down, so a bad value has to return first. The
	// time row's opening tag is already out by then, and the block ends with it.
	bool badDay = f.weekDay < 0 || f.weekDay > 6;
	if (weekdayError != nullptr)
		*weekdayError = badDay;
	if (badDay)
		return out;
	// The year counts from 1900 and the month from 0, so 96 and 7 show as 1996 and 8. Only the
	// minute is padded: 9:05.
	char minute[16];
	snprintf(minute, sizeof minute, "%02d", f.minute);
	out += "<td colspan=\"2\">" + std::string(l.time) + std::to_string(f.year + 1900) + l.afterYear +
	       std::to_string(f.month + 1) + l.afterMonth + std::to_string(f.day) + l.afterDay + l.comma +
	       names.weekDays[f.weekDay] + l.comma + std::to_string(f.hour) + ":" + minute + "</td>\n";
	out += "</tr>\n<tr bgcolor=\"#EEEEEE\">\n";
	out += "<td width=\"10%\">" + std::string(l.message) + "</td>\n";
	out += "<td width=\"90%\">" + escape(text(f.message, MESSAGE_SIZE)) + "</td></tr>\n</table>\n";
	if (edition == Edition::english)
		out += "</td></tr></table></p>\n";
	return out;
}

} // namespace oracle
