/*
 * Writes the configuration and template that a page request reads, and builds the record block
 * expected in the answer. page() puts both files into the site's data directory, runs the program
 * and returns everything it printed. The names config() writes for levels, tags, images and
 * weekdays are repeated in recordBlock(), so a change to one needs the same change in the other.
 */
#include "pages.h"

std::string configName()
{
	// recordBlock() makes the same choice by target: Chinese labels for the Windows build, English
	// ones otherwise.
	return isWindows() ? "Fennor.ini" : "eFennor.ini";
}

std::string config(const std::vector<std::string> &templates, const std::string &nullString)
{
	// The entries are told apart by their line alone: 16 fixed lines, the number of templates on
	// the 17th, then that many names and the null string. One template makes 19 lines.
	std::string text = "/cgi-bin/fennor?data/\nEasy\nNormal\nHard\nExpert\nPlain\nStar\nplain.png\nstar.png\n"
			   "Sun\nMon\nTue\nWed\nThu\nFri\nSat\n" +
			   std::to_string(templates.size()) + "\n";
	for (const std::string &name : templates)
		text += name + "\n";
	return text + nullString + "\n";
}

std::string page(const Site &site, const std::string &templateText)
{
	// Each call overwrites both files, so a site can serve several pages in turn.
	site.write("data/" + configName(), config({ "t0.html" }));
	site.write("data/t0.html", templateText);
	return site.run({ "data/" }).out;
}

static std::string escaped(const std::string &field)
{
	// c_str() ends the copy at the first zero byte, which drops the padding of a decoded field.
	// Tabs and repeated spaces pass unchanged here; oracle::escape() covers those.
	std::string text = field.c_str(), out;
	for (char c : text) {
		switch (c) {
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '&': out += "&amp;"; break;
		case '"': out += "&quot;"; break;
		case '\n': out += "<br>"; break;
		default: out += c;
		}
	}
	return out;
}

std::string recordBlock(const Form &f)
{
	static const char *levels[] = { "Easy", "Normal", "Hard", "Expert" };
	static const char *days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
	// levelTag 5 gives "Normal" (5 & 3 = 1) and "Star" (5 >> 2 = 1). The weekday is used as an
	// index unchecked and must lie in 0 to 6.
	std::string level = levels[f.levelTag & 3];
	bool plain = (f.levelTag >> 2) == 0;
	std::string image = plain ? "plain.png" : "star.png", tag = plain ? "Plain" : "Star";
	char minute[8];
	snprintf(minute, sizeof minute, "%02d", f.minute);
	std::string year = std::to_string(f.year + 1900), month = std::to_string(f.month + 1), day = std::to_string(f.day);
	std::string hour = std::to_string(f.hour);
	if (isWindows()) {
		// GB2312: 级别 标记 成绩 秒 姓名 时间 年 月 日 留言, full-width colon and comma.
		const std::string colon = "\xa3\xba", comma = "\xa3\xac";
		// Line feeds are bare in both blocks, so a comparison with Windows output needs nl()
		// first. A hex escape takes in every hex digit after it, so text starting with 0-9 or a-f
		// needs a new literal.
		return "<table width=\"75%\" border=\"0\" cellspacing=\"0\" align=\"center\">\n<tr>\n"
		       "<td width=\"10%\" bgcolor=\"#FFFFEE\">\xbc\xb6\xb1\xf0" + colon + level + "</td>\n"
		       "<td width=\"90%\" bgcolor=\"#DDEEFF\">\xb1\xea\xbc\xc7" + colon + "<img src=\"" + image + "\" alt=\"" + tag + "\"></td>\n"
		       "</tr>\n<tr>\n"
		       "<td width=\"10%\" bgcolor=\"#EEEEFF\">\xb3\xc9\xbc\xa8" + colon + std::to_string(f.score) + "\xc3\xeb</td>\n"
		       "<td width=\"90%\" bgcolor=\"#EEFFEE\">\xd0\xd5\xc3\xfb" + colon + escaped(f.name) + "</td>\n"
		       "</tr>\n<tr bgcolor=\"#FFEEEE\">\n"
		       "<td colspan=\"2\">\xca\xb1\xbc\xe4" + colon + year + "\xc4\xea" + month + "\xd4\xc2" + day + "\xc8\xd5" + comma + days[f.weekDay] + comma + hour + ":" + minute + "</td>\n"
		       "</tr>\n<tr bgcolor=\"#EEEEEE\">\n"
		       "<td width=\"10%\">\xc1\xf4\xd1\xd4" + colon + "</td>\n"
		       "<td width=\"90%\">" + escaped(f.message) + "</td></tr>\n</table>\n";
	}
	return "<p align=\"center\"><table width=\"75%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" bgcolor=\"#000000\" align=\"center\"><tr><td>\n"
	       "<table width=\"100%\" border=\"0\" cellspacing=\"1\">\n<tr>\n"
	       "<td width=\"10%\" bgcolor=\"#FFFFEE\">Level: " + level + "</td>\n"
	       "<td width=\"90%\" bgcolor=\"#DDEEFF\">Tag: <img src=\"" + image + "\" alt=\"" + tag + "\"></td>\n"
	       "</tr>\n<tr>\n"
	       "<td width=\"10%\" bgcolor=\"#EEEEFF\">Score: " + std::to_string(f.score) + " seconds</td>\n"
	       "<td width=\"90%\" bgcolor=\"#EEFFEE\">Name: " + escaped(f.name) + "</td>\n"
	       "</tr>\n<tr bgcolor=\"#FFEEEE\">\n"
	       "<td colspan=\"2\">Time: " + year + "/" + month + "/" + day + ", " + days[f.weekDay] + ", " + hour + ":" + minute + "</td>\n"
	       "</tr>\n<tr bgcolor=\"#EEEEEE\">\n"
	       "<td width=\"10%\">Message: </td>\n"
	       "<td width=\"90%\">" + escaped(f.message) + "</td></tr>\n</table>\n"
	       "</td></tr></table></p>\n";
}
