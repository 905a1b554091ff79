// The English edition's record block, carried by the POSIX build: an outer
// black table framing an inner one, cells labelled in English.
#include "edition/recordBlock.h"

#include <cstdio>

#include "buffer.h"
#include "escape.h"
#include "response.h"
#include "siteConfig.h"

// The getters are called where the block's text reaches them, so that a
// report of theirs follows the same bytes as it always did.
void writeRecordBlock(const Record *record)
{
	int tag = record->levelTag >> 2;
	responseLine("<p align=\"center\"><table width=\"75%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" "
	     "bgcolor=\"#000000\" align=\"center\"><tr><td>");
	responseLine("<table width=\"100%\" border=\"0\" cellspacing=\"1\">\n<tr>");
	const char *level = getLevel(record->levelTag & 3);
	responseText("<td width=\"10%\" bgcolor=\"#FFFFEE\">Level: ");
	responseText(level);
	responseText("</td>\n<td width=\"90%\" bgcolor=\"#DDEEFF\">Tag: <img src=\"");
	responseText(getTagImage(tag));
	responseText("\" alt=\"");
	responseText(getTagName(tag));
	responseLine("\"></td>");
	responseLine("</tr>\n<tr>");
	responseText("<td width=\"10%\" bgcolor=\"#EEEEFF\">Score: ");
	responseNumber(record->score, 0);
	responseLine(" seconds</td>");
	size_t length = convertString(record->name);
	responseText("<td width=\"90%\" bgcolor=\"#EEFFEE\">Name: ");
	responseWrite(buffer, length);
	responseLine("</td>");
	responseLine("</tr>\n<tr bgcolor=\"#FFEEEE\">");
	const char *weekDay = getWeekDay(record->weekDay);
	responseText("<td colspan=\"2\">Time: ");
	responseNumber(record->year + 1900, 0);
	responseText("/");
	responseNumber(record->month + 1, 0);
	responseText("/");
	responseNumber(record->day, 0);
	responseText(", ");
	responseText(weekDay);
	responseText(", ");
	responseNumber(record->hour, 0);
	responseText(":");
	responseNumber(record->minute, 2);
	responseLine("</td>");
	responseLine("</tr>\n<tr bgcolor=\"#EEEEEE\">");
	responseLine("<td width=\"10%\">Message: </td>");
	length = convertString(record->message);
	responseText("<td width=\"90%\">");
	responseWrite(buffer, length);
	responseText("</td>");
	responseLine("</tr>\n</table>");
	responseLine("</td></tr></table></p>");
}
