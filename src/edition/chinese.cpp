// The Chinese edition's record block, carried by the Windows build: one
// table, cells labelled in Chinese. The labels are GB2312 bytes, two for each
// character; the colon behind a label and the commas of the time row are the
// full-width characters U+FF1A and U+FF0C.
#include "edition/recordBlock.h"

#include <cstdio>

#include "buffer.h"
#include "escape.h"
#include "siteConfig.h"

#define COLON "\xa3\xba"         // ：
#define COMMA "\xa3\xac"         // ，
#define LEVEL "\xbc\xb6\xb1\xf0" // 级别
#define TAG "\xb1\xea\xbc\xc7"   // 标记
#define SCORE "\xb3\xc9\xbc\xa8" // 成绩
#define SECONDS "\xc3\xeb"       // 秒
#define NAME "\xd0\xd5\xc3\xfb"  // 姓名
#define TIME "\xca\xb1\xbc\xe4"  // 时间
#define YEAR "\xc4\xea"          // 年
#define MONTH "\xd4\xc2"         // 月
#define DAY "\xc8\xd5"           // 日
#define WORDS "\xc1\xf4\xd1\xd4" // 留言

void writeRecordBlock(const Record *record)
{
	int tag = record->levelTag >> 2;
	puts("<table width=\"75%\" border=\"0\" cellspacing=\"0\" align=\"center\">\n<tr>");
	printf("<td width=\"10%%\" bgcolor=\"#FFFFEE\">" LEVEL COLON "%s</td>\n", getLevel(record->levelTag & 3));
	printf("<td width=\"90%%\" bgcolor=\"#DDEEFF\">" TAG COLON "<img src=\"%s\" alt=\"%s\"></td>\n",
	       getTagImage(tag), getTagName(tag));
	puts("</tr>\n<tr>");
	printf("<td width=\"10%%\" bgcolor=\"#EEEEFF\">" SCORE COLON "%d" SECONDS "</td>\n", record->score);
	convertString(record->name);
	printf("<td width=\"90%%\" bgcolor=\"#EEFFEE\">" NAME COLON "%s</td>\n", buffer);
	puts("</tr>\n<tr bgcolor=\"#FFEEEE\">");
	const char *weekDay = getWeekDay(record->weekDay);
	printf("<td colspan=\"2\">" TIME COLON "%d" YEAR "%d" MONTH "%d" DAY COMMA "%s" COMMA "%d:%02d</td>\n",
	       record->year + 1900, record->month + 1, record->day, weekDay, record->hour, record->minute);
	puts("</tr>\n<tr bgcolor=\"#EEEEEE\">");
	puts("<td width=\"10%\">" WORDS COLON "</td>");
	convertString(record->message);
	printf("<td width=\"90%%\">%s</td>", buffer);
	puts("</tr>\n</table>");
}
