// Responses and pages. Every response is one header block and a body on
// standard output; every failure ends the process here with status 0. A page
// copies a template of the data directory to the response and replaces its
// aliases by play counts, best records, last-winners lists and configured
// texts.
#include "http.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Fennor.h"
#include "counter.h"
#include "edition/edition.h"
#include "filelock.h"
#include "misc.h"
#include "platform/exit.h"
#include "register.h"

// Response mode: 0 text (function requests), 1 HTML (pages). Set by the
// header writers, read by showError.
static int isHttp;

static const char EXPIRES[] = "Expires: Tue, 20 Aug 1996 14:25:27 GMT\n";

// The site's configuration, read once per page; heap copies that live until
// the process ends.
static char *cgi_location;
static char *levelName[4];
static char *tagName[2];
static char *tagImage[2];
static char *weekName[7];
static int fileNumber;
static char **files;
static char *nullString;

enum { MAX_TEMPLATES = 100 };

static const char PARSE_ERROR[] = "Parse error, can't recognize replace alias.";
static const char READ_ERROR[] = "Read error, cannot read file";

// Writes the text header block and sets the text mode.
void writeTextContent(void)
{
	puts("Content-Type: text/plain");
	puts(EXPIRES);
	isHttp = 0;
}

// Writes the HTML header block and sets the HTML mode.
void writeHtmlContent(void)
{
	puts("Content-Type: text/html");
	puts(EXPIRES);
	isHttp = 1;
}

// Writes the small error page of a page request (its header block is already
// out), releases the lock and ends the process.
void writeHtml(const char *title, const char *message)
{
	puts("<html><head><title>");
	puts(title);
	puts("</title></head><body>");
	puts(message);
	puts("</body></html>");
	release_lock();
	endProcess();
}

// The one error reporter: releases the lock, writes the fixed message in the
// form of the header block already sent, and ends the process.
void showError(const char *message)
{
	release_lock();
	puts(isHttp ? "<br>Error!<br>" : "+err");
	puts(message);
	endProcess();
}

// Reads the next line of the configuration and keeps a heap copy of it.
static char *readLine(FILE *file)
{
	readBuffer(file);
	return newString(buffer);
}

// Loads the site's configuration: the location, 4 level names, 2 tag names,
// 2 tag images, 7 weekday names, N, N template names and the text for an
// empty list, one a line. Lines after those are never read.
void readIni(void)
{
	makeFilename(configFileName);
	FILE *file = fopen(buffer, "r");
	if (file == NULL)
		showError("can not open file for read.");
	cgi_location = readLine(file);
	for (char *&name : levelName)
		name = readLine(file);
	for (char *&name : tagName)
		name = readLine(file);
	for (char *&image : tagImage)
		image = readLine(file);
	for (char *&name : weekName)
		name = readLine(file);
	readBuffer(file);
	int count = toInt(buffer);
	if (count < 0 || count > MAX_TEMPLATES)
		showError("wrong Fennor.ini");
	files = (char **)malloc(sizeof(char *) * (count > 0 ? count : 1));
	if (files == NULL)
		showError("Not enough memory");
	for (int i = 0; i < count; i++)
		files[i] = readLine(file);
	fileNumber = count;
	nullString = readLine(file);
	fclose(file);
}

// The name of level 0 to 3.
const char *getLevel(int level)
{
	if (level < 0 || level > 3)
		showError(PARSE_ERROR);
	return levelName[level];
}

// The name of tag 0, or the one name of every other tag.
const char *getTagName(int tag)
{
	return tagName[tag == 0 ? 0 : 1];
}

// The image address of tag 0, or the one of every other tag.
const char *getTagImage(int tag)
{
	return tagImage[tag == 0 ? 0 : 1];
}

// The name of weekday 0 (Sunday) to 6.
const char *getWeekDay(int day)
{
	if (day < 0 || day > 6)
		showError("Not a week day.");
	return weekName[day];
}

// Escapes a player's text for HTML into the working buffer: entities for the
// characters HTML gives a meaning, "<br>" for line feeds, runs of spaces and
// tabs that keep their width. The walk stops before an input byte once 4047
// characters are out; a tab adds at most 43, so the result and its zero fit
// the buffer.
void convertString(const char *text)
{
	enum { BOUND = 4047 };
	static const char TAB[] = " &nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
	size_t out = 0;
	int afterSpace = 0;
	for (const unsigned char *p = (const unsigned char *)text; *p != '\0' && out < BOUND; p++) {
		const char *replacement;
		char plain[2] = { (char)*p, '\0' };
		switch (*p) {
		case '\t': replacement = TAB; break;
		case '\n': replacement = "<br>"; break;
		case ' ': replacement = afterSpace ? "&nbsp;" : " "; break;
		case '"': replacement = "&quot;"; break;
		case '&': replacement = "&amp;"; break;
		case '<': replacement = "&lt;"; break;
		case '>': replacement = "&gt;"; break;
		default: replacement = plain; break;
		}
		size_t length = strlen(replacement);
		memcpy(buffer + out, replacement, length);
		out += length;
		afterSpace = *p == ' ';
	}
	buffer[out] = '\0';
}

// Writes the escaped form of a player's text at once.
static void writeEscaped(const char *text)
{
	convertString(text);
	fputs(buffer, stdout);
}

// Writes the last-winners record at ring position of level as its record
// block: 0, or -1 for an empty slot, of which nothing is written.
int outputRecord(int level, int position)
{
	Record record;
	if (readRecord(fpList, LIST_BASE, level * RING_SIZE + position, &record) != 0)
		showError(READ_ERROR);
	if (record.levelTag == EMPTY_LEVEL_TAG)
		return -1;
	writeRecordBlock(&record);
	return 0;
}

// A counter alias: code '1' to '8'. The counter file is loaded, read-only, at
// the first counter alias of the page, before its code is looked at. Its
// values are not range-checked, so year and month are shown in a wider type.
static void processCounter(char code)
{
	static int first = 1;
	if (first) {
		getCounter(0);
		first = 0;
	}
	switch (code) {
	case '1': printf("%d", countNumber); break;
	case '2': printf("%d", countNumberToday); break;
	case '3': printf("%lld", year + 1900LL); break;
	case '4': printf("%lld", month + 1LL); break;
	case '5': printf("%d", day); break;
	case '6': printf("%d", hour); break;
	case '7': printf("%02d", minute); break;
	case '8': fputs(getWeekDay(weekDay), stdout); break;
	default: showError(PARSE_ERROR);
	}
}

// One field of a best record: the record of slot 0 to 7 of a best table, or
// "/" when the slot is empty.
static void writeBestField(FILE *table, int slot, char field)
{
	Record record;
	if (readRecord(table, 0, slot, &record) != 0)
		showError(READ_ERROR);
	if (record.levelTag == EMPTY_LEVEL_TAG) {
		fputs("/", stdout);
		return;
	}
	int tag = record.levelTag >> 2;
	switch (field) {
	case '0': writeEscaped(record.message); break;
	case '1': fputs(getLevel(record.levelTag & 3), stdout); break;
	case '2': printf("<img src=\"%s\" alt=\"%s\">", getTagImage(tag), getTagName(tag)); break;
	case '3': printf("%d", record.score); break;
	case '4': printf("%d", record.year + 1900); break;
	case '5': printf("%d", record.month + 1); break;
	case '6': printf("%d", record.day); break;
	case '7': printf("%d", record.hour); break;
	case '8': printf("%02d", record.minute); break;
	case '9': writeEscaped(record.name); break;
	case 'a': fputs(getWeekDay(record.weekDay), stdout); break;
	default: showError(PARSE_ERROR);
	}
}

// The last-winners list of level 0 to 3, newest first, walking the ring back
// from its position byte until the first empty slot; nullString when there
// is none.
static void writeList(int level)
{
	unsigned char position;
	if (fseek(fpList, level, SEEK_SET) != 0)
		showError("Read error, cannot seek file");
	if (fread(&position, 1, 1, fpList) != 1)
		showError(READ_ERROR);
	if (position >= RING_SIZE)
		showError("File error, the current point corrupted");
	int written = 0;
	for (int i = 0; i < RING_SIZE; i++) {
		if (outputRecord(level, (position - i + RING_SIZE) % RING_SIZE) != 0)
			break;
		puts("<br>");
		written++;
	}
	if (written == 0)
		puts(nullString);
}

// A best alias: kind, selector and field characters. The tables are opened
// and checked at the first best alias of the page, before its kind is looked
// at; a kind other than '1' to '3' writes nothing.
static void processBest(const char code[3])
{
	static int first = 1;
	if (first) {
		checkFiles();
		first = 0;
	}
	char kind = code[0], selector = code[1], field = code[2];
	if (kind == '1' || kind == '2') {
		if (selector < '1' || selector > '8')
			showError(PARSE_ERROR);
		writeBestField(kind == '1' ? fpAll : fpToday, selector - '1', field);
	} else if (kind == '3') {
		if (selector < '1' || selector > '4')
			showError(PARSE_ERROR);
		writeList(selector - '1');
	}
}

static const char MARKER[] = "%Replace%";
enum { MARKER_SIZE = sizeof MARKER - 1 };

// The first marker in text[0, length), or NULL.
static const char *findMarker(const char *text, size_t length)
{
	const char *end = text + length;
	while (length >= MARKER_SIZE) {
		const char *percent = (const char *)memchr(text, '%', length - MARKER_SIZE + 1);
		if (percent == NULL)
			return NULL;
		if (memcmp(percent, MARKER, MARKER_SIZE) == 0)
			return percent;
		text = percent + 1;
		length = (size_t)(end - text);
	}
	return NULL;
}

// Copies one template piece to the response, replacing its aliases. An alias
// is recognised only within the piece; code characters missing at its end
// count as zero bytes, which no alias accepts.
static void scanPiece(const char *piece, size_t length)
{
	const char *end = piece + length;
	const char *at = piece;
	for (;;) {
		const char *marker = findMarker(at, (size_t)(end - at));
		if (marker == NULL) {
			fwrite(at, 1, (size_t)(end - at), stdout);
			return;
		}
		fwrite(at, 1, (size_t)(marker - at), stdout);
		const char *letter = marker + MARKER_SIZE;
		char code[3] = { 0, 0, 0 };
		for (int i = 0; i < 3 && letter + 1 + i < end; i++)
			code[i] = letter[1 + i];
		size_t consumed;
		switch (letter < end ? *letter : '\0') {
		case 'A':
			fputs(cgi_location, stdout);
			consumed = 1;
			break;
		case 'B':
			processBest(code);
			consumed = 4;
			break;
		case 'C':
			processCounter(code[0]);
			consumed = 2;
			break;
		default:
			showError(PARSE_ERROR);
		}
		at = (size_t)(end - letter) > consumed ? letter + consumed : end;
	}
}

// Template pieces: one line up to and including its line feed, never more
// than 4095 bytes. They are cut from a larger block read at once, which holds
// memory constant whatever the template's size.
static const size_t PIECE_SIZE = BUFFER_SIZE - 1, BLOCK_SIZE = 65536;
static char block[BLOCK_SIZE];

// The start of the piece that holds block[at], where a piece starts at
// block[start]: behind the last line feed before at (or at start), pieces of
// PIECE_SIZE bytes follow one another.
static size_t pieceStart(size_t start, size_t at)
{
	size_t line = at;
	while (line > start && block[line - 1] != '\n')
		line--;
	return line + (at - line) / PIECE_SIZE * PIECE_SIZE;
}

// The end of the piece that holds block[at], where a piece starts at
// block[start] and the template's bytes end at block[filled]: behind its
// line feed, or PIECE_SIZE bytes behind its start, or at filled.
static size_t pieceEnd(size_t start, size_t at, size_t filled)
{
	size_t limit = pieceStart(start, at) + PIECE_SIZE;
	if (limit > filled)
		limit = filled;
	const char *newline = (const char *)memchr(block + at, '\n', limit - at);
	return newline != NULL ? (size_t)(newline - block) + 1 : limit;
}

// Streams the template file through scanPiece piece by piece. A piece
// without a "%" holds no alias, so a run of them is written at once; only
// the pieces from the first "%" on are cut and scanned one by one. The block
// is refilled where piece by piece scanning would refill it, at the first
// piece that starts less than PIECE_SIZE bytes before its end, so the
// response up to a read error is the same. A read error ends the page with
// an error rather than as if the template had ended.
static void scanTemplate(FILE *file)
{
	size_t start = 0, filled = 0, refill = 0;
	int ended = 0;
	for (;;) {
		if (!ended && filled - start < PIECE_SIZE) {
			memmove(block, block + start, filled - start);
			filled -= start;
			start = 0;
			filled += fread(block + filled, 1, BLOCK_SIZE - filled, file);
			if (ferror(file))
				showError(READ_ERROR);
			ended = feof(file);
			// Short of the end the block is full (fread stops short
			// only there), and the piece that holds the byte PIECE_SIZE
			// before its end ends where the next refill is due.
			if (ended || filled < PIECE_SIZE)
				refill = filled;
			else
				refill = pieceEnd(start, filled - PIECE_SIZE, filled);
		}
		if (start == filled)
			return;
		const char *percent = (const char *)memchr(block + start, '%', refill - start);
		size_t plain = percent == NULL ? refill : pieceStart(start, (size_t)(percent - block));
		if (plain > start) {
			fwrite(block + start, 1, plain - start, stdout);
			start = plain;
			continue;
		}
		size_t length = pieceEnd(start, start, filled) - start;
		scanPiece(block + start, length);
		start += length;
	}
}

// A page request: the HTML header block, the argument check, then under the
// data-directory lock the configuration and the template chosen by the
// template index (argv[2], 0 by default).
void showBestTime(void)
{
	writeHtmlContent();
	if (argc <= 1)
		writeHtml("Error!", "Missing parameter");
	get_lock();
	readIni();
	int index = argc == 3 ? toInt(argv[2]) : 0;
	if (index < 0 || index >= fileNumber)
		writeHtml("Error!", "File index out of range.");
	makeFilename(files[index]);
	FILE *file = fopen(buffer, "rb");
	if (file == NULL)
		writeHtml("Error!", "Cannot open the specified file index.");
	scanTemplate(file);
	release_lock();
	endProcess();
}
