// The page as it was made before it read its template twice: formatted
// under the lock, the whole response held to the end. Kept as the model
// that fuzz-page holds the page against, unchanged but for its namespace
// and for its response, which streams from the header block on: the
// response module holds no whole page any more, and the harness's capture
// takes the same bytes either way.
#include "previousPage.h"
#include <cstdio>
#include <cstring>
#include "previousAlias.h"
#include "aliasGrammar.h"
#include "arguments.h"
#include "buffer.h"
#include "filelock.h"
#include "http.h"
#include "response.h"
#include "messages.h"
#include "misc.h"
#include "text.h"
#include "textLine.h"
#include "siteConfig.h"

namespace previous {

// Copies one template piece to the response, replacing its aliases. An alias
// is recognised only within the piece (aliasGrammar.cpp reads it).
static void scanPiece(const char *piece, size_t length, PageState *page)
{
	const char *end = piece + length;
	const char *at = piece;
	for (;;) {
		const char *marker = findAliasMarker(at, (size_t)(end - at));
		if (marker == NULL) {
			responseWrite(at, (size_t)(end - at));
			return;
		}
		responseWrite(at, (size_t)(marker - at));
		const char *letter = marker + ALIAS_MARKER_SIZE;
		Alias alias = parseAlias(letter, (size_t)(end - letter));
		switch (alias.letter) {
		case ALIAS_LOCATION:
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

// Streams the template file through scanPiece piece by piece. A piece
// without a "%" holds no alias, so a run of them is written at once; only
// the pieces from the first "%" on are cut and scanned one by one. The block
// is refilled where piece by piece scanning would refill it, at the first
// piece that starts less than PIECE_SIZE bytes before its end, so the
// response up to a read error is the same. A read error ends the page with
// an error rather than as if the template had ended.
static void scanTemplate(FILE *file, PageState *page)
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
		const char *percent = (const char *)memchr(block + start, ALIAS_MARKER[0], refill - start);
		size_t plain = percent == NULL ? refill : pieceStart(start, (size_t)(percent - block));
		if (plain > start) {
			responseWrite(block + start, plain - start);
			start = plain;
			continue;
		}
		size_t length = pieceEnd(start, start, filled) - start;
		scanPiece(block + start, length, page);
		start += length;
	}
}

// The template file while the page reads it.
static FILE *templateFile;

void closeTemplate(void)
{
	if (templateFile != NULL)
		fclose(templateFile);
	templateFile = NULL;
}

// A page request: the HTML header block, the argument check, then under the
// data-directory lock the configuration and the template chosen by the
// template index (argv[2], 0 by default). The page starts with nothing
// loaded.
void showBestTime(void)
{
	PageState page = {};
	writeHtmlContent();
	streamResponse();
	if (argc <= 1)
		writeHtml(ERROR_PAGE_TITLE, MISSING_PARAMETER);
	get_lock();
	readIni();
	int index = argc == 3 ? toInt(argv[2]) : 0;
	if (index < 0 || index >= fileNumber)
		writeHtml(ERROR_PAGE_TITLE, INDEX_OUT_OF_RANGE);
	makeFilename(files[index]);
	templateFile = fopen(buffer, "rb");
	if (templateFile == NULL)
		writeHtml(ERROR_PAGE_TITLE, CANNOT_OPEN_TEMPLATE);
	scanTemplate(templateFile, &page);
	endRequest();
}

} // namespace previous
