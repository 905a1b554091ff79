// The Chinese edition's record block, carried by the Windows build: one
// table, cells labelled in Chinese. The labels are GB2312 bytes, two for each
// character; the colon behind a label and the commas of the time row are the
// full-width characters U+FF1A and U+FF0C.
#include "edition/recordBlock.h"

#include <cstdio>

#include "buffer.h"
#include "escape.h"
#include "response.h"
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

// The getters are called where the block's text reaches them, so that a
// report of theirs follows the same bytes as it always did.
void writeRecordBlock(const Record *record)
{
	int tag = record->levelTag >> 2;
	responseLine("<table width=\"75%\" border=\"0\" cellspacing=\"0\" align=\"center\">\n<tr>");
	const char *level = getLevel(record->levelTag & 3);
	responseText("<td width=\"10%\" bgcolor=\"#FFFFEE\">" LEVEL COLON);
	responseText(level);
	responseText("</td>\n<td width=\"90%\" bgcolor=\"#DDEEFF\">" TAG COLON "<img src=\"");
	responseText(getTagImage(tag));
	responseText("\" alt=\"");
	responseText(getTagName(tag));
	responseLine("\"></td>");
	responseLine("</tr>\n<tr>");
	responseText("<td width=\"10%\" bgcolor=\"#EEEEFF\">" SCORE COLON);
	responseNumber(record->score, 0);
	responseLine(SECONDS "</td>");
	size_t length = convertString(record->name);
	responseText("<td width=\"90%\" bgcolor=\"#EEFFEE\">" NAME COLON);
	responseWrite(buffer, length);
	responseLine("</td>");
	responseLine("</tr>\n<tr bgcolor=\"#FFEEEE\">");
	const char *weekDay = getWeekDay(record->weekDay);
	responseText("<td colspan=\"2\">" TIME COLON);
	responseNumber(record->year + 1900, 0);
	responseText(YEAR);
	responseNumber(record->month + 1, 0);
	responseText(MONTH);
	responseNumber(record->day, 0);
	responseText(DAY COMMA);
	responseText(weekDay);
	responseText(COMMA);
	responseNumber(record->hour, 0);
	responseText(":");
	responseNumber(record->minute, 2);
	responseLine("</td>");
	responseLine("</tr>\n<tr bgcolor=\"#EEEEEE\">");
	responseLine("<td width=\"10%\">" WORDS COLON "</td>");
	length = convertString(record->message);
	responseText("<td width=\"90%\">");
	responseWrite(buffer, length);
	responseText("</td>");
	responseLine("</tr>\n</table>");
}
