// The English edition's record block, carried by the POSIX build: an outer
// black table framing an inner one, cells labelled in English.
#include "edition/recordBlock.h"

#include <cstdio>

#include "buffer.h"
#include "escape.h"
#include "response.h"
#include "siteConfig.h"

void writeRecordBlock(const Record *record)
{
	int tag = record->levelTag >> 2;
	responseLine("<p align=\"center\"><table width=\"75%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" "
	     "bgcolor=\"#000000\" align=\"center\"><tr><td>");
	responseLine("<table width=\"100%\" border=\"0\" cellspacing=\"1\">\n<tr>");
	responseFormat("<td width=\"10%%\" bgcolor=\"#FFFFEE\">Level: %s</td>\n", getLevel(record->levelTag & 3));
	responseFormat("<td width=\"90%%\" bgcolor=\"#DDEEFF\">Tag: <img src=\"%s\" alt=\"%s\"></td>\n", getTagImage(tag),
	       getTagName(tag));
	responseLine("</tr>\n<tr>");
	responseFormat("<td width=\"10%%\" bgcolor=\"#EEEEFF\">Score: %d seconds</td>\n", record->score);
	convertString(record->name);
	responseFormat("<td width=\"90%%\" bgcolor=\"#EEFFEE\">Name: %s</td>\n", buffer);
	responseLine("</tr>\n<tr bgcolor=\"#FFEEEE\">");
	const char *weekDay = getWeekDay(record->weekDay);
	responseFormat("<td colspan=\"2\">Time: %d/%d/%d, %s, %d:%02d</td>\n", record->year + 1900, record->month + 1,
	       record->day, weekDay, record->hour, record->minute);
	responseLine("</tr>\n<tr bgcolor=\"#EEEEEE\">");
	responseLine("<td width=\"10%\">Message: </td>");
	convertString(record->message);
	responseFormat("<td width=\"90%%\">%s</td>", buffer);
	responseLine("</tr>\n</table>");
	responseLine("</td></tr></table></p>");
}
