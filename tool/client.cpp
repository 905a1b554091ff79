// The client commands, for game clients and whoever sets one up: body
// writes the 726 bytes of a registration (the client token, then the record
// form of a game as the program reads it), hash-token the settings line of
// a token's digest.
#include "client.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "dataDirectory.h"
#include "recordFile.h"
#include "settingsFormat.h"
#include "sha256.h"
#include "text.h"
#include "options.h"
#include "output.h"

enum { BODY_SIZE = TOKEN_SIZE + RECORD_SIZE };

// A token is 16 bytes after one trailing line feed, or carriage return and
// line feed, is dropped, with no zero byte among them.
void readToken(FILE *stream, const char *what, unsigned char token[TOKEN_SIZE])
{
	unsigned char bytes[TOKEN_SIZE + 3];
	size_t size = fread(bytes, 1, sizeof bytes, stream);
	if (ferror(stream))
		fail("cannot read %s: %s", what, strerror(errno));
	if (size == sizeof bytes)
		fail("%s holds more than a 16-byte token", what);
	if (size > 0 && bytes[size - 1] == '\n') {
		size--;
		if (size > 0 && bytes[size - 1] == '\r')
			size--;
	}
	if (size != TOKEN_SIZE)
		fail("%s holds %zu bytes, a client token is 16", what, size);
	if (memchr(bytes, '\0', TOKEN_SIZE) != NULL)
		fail("the token of %s holds a zero byte, which no client token may", what);
	memcpy(token, bytes, TOKEN_SIZE);
}

const char HASH_TOKEN_USAGE[] =
	"fennor-tool hash-token\n"
	"    Reads a client token of 16 bytes on standard input (one trailing line\n"
	"    feed, or a carriage return and a line feed, is dropped) and prints the\n"
	"    line client_token_sha256=DIGEST for the program's fennor.conf.\n"
	"\n";

// hash-token: the token on standard input and the settings line of its
// SHA-256 digest on standard output.
int hashToken(int count, char **)
{
	if (count != 0)
		fail("hash-token takes no arguments; the token comes on standard input");
	unsigned char token[TOKEN_SIZE], digest[DIGEST_SIZE];
	readToken(stdin, "standard input", token);
	sha256(token, TOKEN_SIZE, digest);
	std::string out = std::string(TOKEN_KEY) + "=";
	for (int i = 0; i < DIGEST_SIZE; i++)
		appendf(out, "%02x", digest[i]);
	writeOut(out + "\n");
	return 0;
}

// --- Registration bodies -------------------------------------------------

enum { OPT_TOKEN_FILE, OPT_LEVEL, OPT_TAG, OPT_SCORE, OPT_NAME, OPT_MESSAGE, OPTIONS };
static const char *const OPTION_NAMES[OPTIONS] = { "--token-file", "--level", "--tag",
						   "--score", "--name", "--message" };

// The value of an option that must be a plain decimal number from low to
// high: digits only, converted by the program's own toInt (which saturates,
// so a long number is out of range rather than wrapped).
static int numberOption(int option, const char *text, int low, int high)
{
	const char *name = OPTION_NAMES[option];
	if (*text == '\0' || strspn(text, "0123456789") != strlen(text))
		fail("%s takes a plain decimal number, not %s", name, quoted(text).c_str());
	int value = toInt(text);
	if (value < low || value > high)
		fail("%s must be %d to %d, not %s", name, low, high, text);
	return value;
}

// The value of a text option of at most size bytes.
static const char *textOption(int option, const char *text, size_t size)
{
	if (strlen(text) > size)
		fail("%s takes at most %zu bytes, this one has %zu", OPTION_NAMES[option], size, strlen(text));
	return text;
}

const char BODY_USAGE[] =
	"fennor-tool body --token-file FILE --level L --tag T --score S --name TEXT\n"
	"                 [--message TEXT]\n"
	"    Writes a 726-byte registration body to standard output, ready for\n"
	"      fennor-tool body ... | curl --data-binary @- \\\n"
	"        'http://HOST/cgi-bin/fennor?DATADIR+function_register+x'\n"
	"    The body is the client token, read from FILE (16 bytes, optionally\n"
	"    followed by one line feed or a carriage return and a line feed), and\n"
	"    the score record of a game of level L (0 to 3) with tag T (0 or 1)\n"
	"    that took S seconds (0 to 65535), with the player's name (at most 200\n"
	"    bytes) and a message (at most 500 bytes, empty when not given). The\n"
	"    date and time are left zero, day 1: the server stamps them. Every\n"
	"    option but --message is required, each once, its value in the next\n"
	"    argument; numbers are plain decimal digits.\n"
	"\n";

// body: checks every option before anything is written, then writes the
// token and the record form in one piece.
int body(int count, char **words)
{
	const char *values[OPTIONS] = { NULL };
	for (int i = 0; i < count; i++)
		i = takeOption("body", OPTION_NAMES, OPTIONS, words, i, count, values);
	for (int option = 0; option < OPTIONS; option++)
		if (values[option] == NULL && option != OPT_MESSAGE)
			fail("body needs %s (see fennor-tool --help)", OPTION_NAMES[option]);

	Record game;
	memset(&game, 0, sizeof game);
	int level = numberOption(OPT_LEVEL, values[OPT_LEVEL], 0, LEVELS - 1);
	int tag = numberOption(OPT_TAG, values[OPT_TAG], 0, 1);
	game.levelTag = (unsigned char)(level | tag << 2);
	game.score = (unsigned short)numberOption(OPT_SCORE, values[OPT_SCORE], 0, 65535);
	game.day = 1;
	const char *name = textOption(OPT_NAME, values[OPT_NAME], NAME_SIZE);
	memcpy(game.name, name, strlen(name));
	if (values[OPT_MESSAGE] != NULL) {
		const char *message = textOption(OPT_MESSAGE, values[OPT_MESSAGE], MESSAGE_SIZE);
		memcpy(game.message, message, strlen(message));
	}

	unsigned char bytes[BODY_SIZE];
	FILE *file = fopen(values[OPT_TOKEN_FILE], "rb");
	if (file == NULL)
		fail("cannot open the token file %s: %s", quoted(values[OPT_TOKEN_FILE]).c_str(), strerror(errno));
	readToken(file, "the token file", bytes);
	fclose(file);
	recordToBytes(&game, bytes + TOKEN_SIZE);
	writeOut(std::string((const char *)bytes, sizeof bytes));
	return 0;
}
