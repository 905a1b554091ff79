// The English edition's record block, carried by the POSIX build: an outer
// black table framing an inner one, cells labelled in English.
#include "edition/recordBlock.h"

#include <cstdio>

#include "buffer.h"
#include "escape.h"
#include "siteConfig.h"

void writeRecordBlock(const Record *record)
{
	int tag = record->levelTag >> 2;
	puts("<p align=\"center\"><table width=\"75%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" "
	     "bgcolor=\"#000000\" align=\"center\"><tr><td>");
	puts("<table width=\"100%\" border=\"0\" cellspacing=\"1\">\n<tr>");
	printf("<td width=\"10%%\" bgcolor=\"#FFFFEE\">Level: %s</td>\n", getLevel(record->levelTag & 3));
	printf("<td width=\"90%%\" bgcolor=\"#DDEEFF\">Tag: <img src=\"%s\" alt=\"%s\"></td>\n", getTagImage(tag),
	       getTagName(tag));
	puts("</tr>\n<tr>");
	printf("<td width=\"10%%\" bgcolor=\"#EEEEFF\">Score: %d seconds</td>\n", record->score);
	convertString(record->name);
	printf("<td width=\"90%%\" bgcolor=\"#EEFFEE\">Name: %s</td>\n", buffer);
	puts("</tr>\n<tr bgcolor=\"#FFEEEE\">");
	const char *weekDay = getWeekDay(record->weekDay);
	printf("<td colspan=\"2\">Time: %d/%d/%d, %s, %d:%02d</td>\n", record->year + 1900, record->month + 1,
	       record->day, weekDay, record->hour, record->minute);
	puts("</tr>\n<tr bgcolor=\"#EEEEEE\">");
	puts("<td width=\"10%\">Message: </td>");
	convertString(record->message);
	printf("<td width=\"90%%\">%s</td>", buffer);
	puts("</tr>\n</table>");
	puts("</td></tr></table></p>");
}
