// A page request. The page copies a template of the data directory to the
// response and replaces its aliases (alias.cpp) by play counts, best
// records, last-winners lists and the configured location. It reads the
// template twice from the file it opened: under the lock, a first pass
// writes nothing and reads what the aliases show into memory (alias.h);
// after the release, the second writes the page, streaming, from memory.
#include "page.h"

#include <cstdio>
#include <cstring>

#include "alias.h"
#include "aliasGrammar.h"
#include "arguments.h"
#include "buffer.h"
#include "counter.h"
#include "filelock.h"
#include "http.h"
#include "response.h"
#include "messages.h"
#include "misc.h"
#include "platform/localTime.h"
#include "platform/platform.h"
#include "settings.h"
#include "tables.h"
#include "text.h"
#include "textLine.h"
#include "siteConfig.h"

// Copies the bytes of the template to the response in the second pass.
static void copyText(const char *text, size_t length, const PageState *page)
{
	if (page->rendering)
		responseWrite(text, length);
}

// Copies one template piece to the response, replacing its aliases; each
// alias is a step of the page. An alias is recognised only within the piece
// (aliasGrammar.cpp reads it).
static void scanPiece(const char *piece, size_t length, PageState *page)
{
	const char *end = piece + length;
	const char *at = piece;
	for (;;) {
		const char *marker = findAliasMarker(at, (size_t)(end - at));
		if (marker == NULL) {
			copyText(at, (size_t)(end - at), page);
			return;
		}
		copyText(at, (size_t)(marker - at), page);
		pageStep(page);
		const char *letter = marker + ALIAS_MARKER_SIZE;
		Alias alias = parseAlias(letter, (size_t)(end - letter));
		switch (alias.letter) {
		case ALIAS_LOCATION:
			if (page->rendering)
				responseText(cgi_location);
			break;
		case ALIAS_BEST:
			processBest(&alias, page);
			break;
		case ALIAS_COUNTER:
			processCounter(&alias, page);
			break;
		case ALIAS_NONE:
			showError(PARSE_ERROR);
		}
		at = letter + alias.consumed;
	}
}

// Template pieces (TEMPLATE_PIECE_SIZE) are cut from a larger block read at
// once, which holds memory constant whatever the template's size.
static const size_t PIECE_SIZE = TEMPLATE_PIECE_SIZE, BLOCK_SIZE = 65536;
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
// block[start] and the template's bytes end at block[filled]: as the line
// reader cuts it (textLine.h), behind its line feed, or PIECE_SIZE bytes
// behind its start, or at filled.
static size_t pieceEnd(size_t start, size_t at, size_t filled)
{
	size_t piece = pieceStart(start, at);
	return piece + linePieceLength(block + piece, filled - piece);
}

// The rest of a template from where the first pass found no "%" any more,
// in the second pass, copied as it stands: what the block holds from start,
// then the file from offset on, by the platform's copy where there is one,
// else read in blocks. A read error ends the page with the read error.
static void copyRest(FILE *file, size_t start, size_t filled, int ended, long long offset)
{
	responseWrite(block + start, filled - start);
	if (ended)
		return;
	long long sent = responseSendFile(file, offset);
	if (sent > 0 && fseek(file, (long)(offset + sent), SEEK_SET) != 0)
		showError(READ_ERROR);
	for (;;) {
		size_t got = fread(block, 1, BLOCK_SIZE, file);
		if (ferror(file))
			showError(READ_ERROR);
		responseWrite(block, got);
		if (got < BLOCK_SIZE)
			return;
	}
}

// Streams the template file through scanPiece piece by piece. A piece
// without a "%" holds no alias, so a run of them is written at once; only
// the pieces from the first "%" on are cut and scanned one by one. The block
// is refilled where piece by piece scanning would refill it, at the first
// piece that starts less than PIECE_SIZE bytes before its end, so the
// response up to a read error is the same; each refill is a step of the
// page. A read error ends the page with an error rather than as if the
// template had ended. Without a file the block holds a whole template
// already, its first *length bytes. Returns 1, with the template's length
// in *length, when the whole template is in the block, as its first read
// ended the file: scanning never changes the block.
static int scanTemplate(FILE *file, size_t *length, PageState *page)
{
	size_t start = 0, filled = 0, refill = 0;
	long long base = 0; // the template's offset of block[0]
	int ended = 0, reads = 0;
	if (file == NULL) {
		filled = refill = *length;
		ended = 1;
	}
	for (;;) {
		if (page->rendering && page->stopMessage == NULL && base + (long long)start >= page->plainFrom) {
			copyRest(file, start, filled, ended, base + (long long)filled);
			*length = filled;
			return ended && reads <= 1;
		}
		if (!ended && filled - start < PIECE_SIZE) {
			pageStep(page);
			memmove(block, block + start, filled - start);
			base += (long long)start;
			filled -= start;
			start = 0;
			filled += fread(block + filled, 1, BLOCK_SIZE - filled, file);
			reads++;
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
		if (start == filled) {
			*length = filled;
			return reads <= 1;
		}
		const char *percent = (const char *)memchr(block + start, ALIAS_MARKER[0], refill - start);
		size_t plain = percent == NULL ? refill : pieceStart(start, (size_t)(percent - block));
		if (plain > start) {
			copyText(block + start, plain - start, page);
			start = plain;
			continue;
		}
		size_t length = pieceEnd(start, start, filled) - start;
		scanPiece(block + start, length, page);
		start += length;
		if (!page->rendering)
			page->plainFrom = base + (long long)start;
	}
}

// The template file while the page reads it, and the page whose first pass
// runs, for its report's prelude.
static FILE *templateFile;
static PageState *gathering;

// A template that its first read took whole is kept in the block for the
// next page of the same process, with the path and the state of its file:
// the page takes it again, unread, when the file at its path is still in
// that state, as it would read the same bytes from it (the site
// configuration is kept the same way). Only a file that had settled when it
// was opened is kept.
static int templateKept;
static size_t keptLength;
static char keptPath[BUFFER_SIZE];
static FileState keptState;

// Closes the template file when a page ended while it was open.
static void closeTemplate(void)
{
	if (templateFile != NULL)
		fclose(templateFile);
	templateFile = NULL;
	gathering = NULL;
}

// The lock goes first: release_lock closes the data files while it is still
// held, so the modules only forget their streams.
void forgetDataDirectoryState(void)
{
	release_lock();
	closeTables();
	closeCounter();
	closeTemplate();
	endSiteConfigRequest();
	endSettingsRequest();
}

// The second pass: the template from its first byte, written from what the
// first pass loaded, streaming. The lock is let go. A kept template is
// scanned in the block again; an open one is read again from its first
// byte, and one that cannot be ends the page as the first pass's error
// would, or with the read error. Returns 1, with its length in *length,
// when the whole template is in the block at the end.
static int writePage(PageState *page, size_t *length)
{
	streamResponse();
	page->rendering = 1;
	page->steps = 0;
	if (templateFile == NULL) {
		*length = keptLength;
		return scanTemplate(NULL, length, page);
	}
	if (fseek(templateFile, 0, SEEK_SET) != 0)
		showError(page->stopMessage != NULL ? page->stopMessage : READ_ERROR);
	clearerr(templateFile);
	return scanTemplate(templateFile, length, page);
}

// The prelude of a report met in the first pass: the page up to the step
// where the error was met, which the report then follows.
static void writePageBeforeReport(const char *message)
{
	PageState *page = gathering;
	gathering = NULL;
	page->stopStep = page->steps;
	page->stopMessage = message;
	size_t length;
	writePage(page, &length);
}

// What the first pass under the lock gives the second: the template's
// whole length, whether its first read took it whole, and the state of the
// file opened.
struct FirstPass {
	size_t length;
	int whole;
	FileState opened;
};

// Under the lock (taken here, shared or alone), the configuration, the
// template chosen by the template index (argv[2], 0 by default) and the
// first pass, which starts with nothing loaded.
static FirstPass readUnderLock(PageState *page, int shared)
{
	if (shared)
		get_shared_lock();
	else
		get_lock();
	readIni();
	int index = argc == 3 ? toInt(argv[2]) : 0;
	if (index < 0 || index >= fileNumber)
		writeHtml(ERROR_PAGE_TITLE, INDEX_OUT_OF_RANGE);
	makeFilename(files[index]);
	// A kept template is scanned in the block, without a file.
	FirstPass pass = { keptLength, 0, FileState() };
	if (!templateKept || strcmp(keptPath, buffer) != 0 || !sameFileState(fileStateOfPath(buffer), keptState)) {
		templateKept = 0;
		templateFile = fopen(buffer, "rb");
		if (templateFile == NULL)
			writeHtml(ERROR_PAGE_TITLE, CANNOT_OPEN_TEMPLATE);
		// The block is the buffer: every read goes into it directly, and
		// the stream needs none of its own (nor the file's block size for
		// one).
		setvbuf(templateFile, NULL, _IONBF, 0);
		pass.opened = fileStateOfStream(templateFile);
		memcpy(keptPath, buffer, strlen(buffer) + 1);
	}
	gathering = page;
	setReportPrelude(writePageBeforeReport);
	pass.whole = scanTemplate(templateFile, &pass.length, page);
	setReportPrelude(NULL);
	gathering = NULL;
	return pass;
}

// What a first pass under the shared lock leaves when it stops at a write:
// the lock is let go already; the data files it opened, the template, the
// counts and tables read, the configuration and the settings are forgotten
// as at the end of a request, so that the page starts again as a request
// that takes the lock alone would, reading everything anew (or taking what
// an earlier request kept, as that request would). Nothing of the response
// was written under the lock.
static void forgetSharedPass(void)
{
	setReportPrelude(NULL);
	forgetDataDirectoryState();
}

// A page request: the HTML header block, the argument check, the time zone
// (whose file the first local time reads), then under the data-directory
// lock the first pass; after the release, the second. The
// lock is taken shared, so pages of one data directory read side by side;
// a page whose first pass would write (a data file to create, a stale
// today slot to clear) lets it go there and runs the first pass again from
// its start under the lock alone, where it writes as it reaches the write.
// The second pass reads the file the first read: a template renamed over
// in between is not seen, and one changed in place is written as it then
// reads, from the data the first pass loaded, up to the first alias that
// needs data it did not load, where the page ends with the read error;
// from the first piece or run that starts where the first pass found no
// "%" any more, the rest is copied as it stands.
void showBestTime(void)
{
	writeHtmlContent();
	if (argc <= 1)
		writeHtml(ERROR_PAGE_TITLE, MISSING_PARAMETER);
	takeTimeZone();
	PageState page = {};
	FirstPass pass;
	try {
		pass = readUnderLock(&page, 1);
	} catch (const ExclusiveLockNeeded &) {
		forgetSharedPass();
		page = PageState();
		pass = readUnderLock(&page, 0);
	}
	release_lock();
	// Kept once both passes took the whole template in one read each, so
	// that the block holds what the second read, the file's state when it
	// was opened.
	size_t length = pass.length;
	if (writePage(&page, &length) && pass.whole && templateFile != NULL && pass.opened.settled) {
		templateKept = 1;
		keptLength = length;
		keptState = pass.opened;
	}
	endRequest();
}
