// fennor-tool: the companion command line for game clients, operators and
// tests. It builds registration bodies, shows and checks the files of a data
// directory under the program's own lock, and prints the settings line of a
// client token. The record form, the table layout, the digest and the lock
// are the program's own, from its leaf and request services; the errors are
// the tool's: a bad input is one line on standard error and exit status 2,
// and nothing else is written.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "arguments.h"
#include "buffer.h"
#include "dataDirectory.h"
#include "platform/platform.h"
#include "recordFile.h"
#include "settings.h"
#include "sha256.h"
#include "text.h"
#include "owner.h"
#include "tool.h"

enum { BODY_SIZE = TOKEN_SIZE + RECORD_SIZE };

static const char USAGE[] =
	"usage: fennor-tool COMMAND ARGUMENTS\n"
	"\n"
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
	"\n"
	"fennor-tool dump DATADIR [--json]\n"
	"    Shows, read under the data-directory lock, both best tables slot by\n"
	"    slot (numbered 1 to 8 as the best aliases number them, the slot of\n"
	"    levelTag k being k + 1), each level's last winners newest first\n"
	"    (walking back from the level's position byte to the first empty\n"
	"    record, as the pages do) and the play counter. DATADIR is the data\n"
	"    directory as the program takes it, ending in '/' (see below). A\n"
	"    missing file is shown as absent. With --json the output is one JSON\n"
	"    object, described below.\n"
	"\n"
	"fennor-tool check DATADIR\n"
	"    Checks, under the lock, the sizes of the table files, the position\n"
	"    bytes, the levelTag values of every slot, the dates and times of\n"
	"    every record, empty ones too, and the eight lines of the counter.\n"
	"    Prints one line per finding and exits 1 when there is any; prints\n"
	"    \"ok\" and exits 0 otherwise. Missing files are not findings.\n"
	"\n"
	"fennor-tool remove DATADIR [--level L] [--slot N] [--name TEXT] [--score-below S]\n"
	"                   [--dry-run]\n"
	"    Takes games out of both best tables and the last-winners rings, under\n"
	"    the lock: a forged score, say. A game goes when it matches every\n"
	"    option given, at least one: --level L, a game of level L (0 to 3,\n"
	"    either tag); --slot N, the game at slot N of lastWinner.ini (0 to 399,\n"
	"    the slot column of dump) and its copies, byte for byte, in the best\n"
	"    tables (a copy in another ring slot, a client's retry, stays);\n"
	"    --name TEXT, a name of exactly these bytes; --score-below S, a score\n"
	"    under S seconds. A best slot that loses its game takes the best game\n"
	"    of its level and tag left in the level's ring (for the today table,\n"
	"    of today), as the registration would have chosen it: the lower score,\n"
	"    of equal scores the earlier game; with none left it becomes empty. A\n"
	"    ring closes up: the games left keep their newest-first order, the\n"
	"    freed positions at its newest end become empty and the position byte\n"
	"    names the newest game left, so the next registration of the level\n"
	"    follows it. Prints what goes and what takes each freed best slot;\n"
	"    with --dry-run changes nothing. A game matching nothing is refused\n"
	"    (status 2), as is a table of the wrong length or a position byte out\n"
	"    of range (run repair first).\n"
	"\n"
	"fennor-tool repair DATADIR\n"
	"    Makes every file that check finds damaged usable again, under the\n"
	"    lock, keeping every record that can be read: a short table is\n"
	"    completed with empty records and a long one cut to its length; the\n"
	"    record that the end of a short table runs through keeps the bytes it\n"
	"    has, the rest zero, when its levelTag, score, date and time are whole\n"
	"    (else its game is named as lost); a ring of a short list closes up\n"
	"    over the records it lost, so that the pages, walking back from the\n"
	"    position byte to the first empty record, show every game left, the\n"
	"    position byte on the newest; a position byte out of range names the\n"
	"    newest game of its ring by date and time (0 for none); a game in\n"
	"    another levelTag's best slot moves to its own when it beats the\n"
	"    holder, else goes; a game of another level, or a tag above 1, is\n"
	"    taken out of a ring, which closes up; a date or time field out of\n"
	"    range is set to its nearest bound; each counter line becomes the\n"
	"    number the program reads from it (0 for a line without digits or a\n"
	"    missing one), counts below 0 become 0 and today's count at most the\n"
	"    total. Prints each change, then \"check: ok\"; status 1 if damage is\n"
	"    left. A clean directory is left alone.\n"
	"\n"
	"fennor-tool backup DATADIR FILE [--all]\n"
	"    Copies the score tables and the counter, read together under the\n"
	"    lock, into the one file FILE (docs/deployment.md describes its form);\n"
	"    with --all also the site's configuration file of this edition and the\n"
	"    templates it names, each a plain file name in DATADIR. FILE is\n"
	"    written whole under FILE.new and renamed.\n"
	"\n"
	"fennor-tool restore FILE DATADIR\n"
	"    Puts the files of the backup FILE back into DATADIR under the lock;\n"
	"    a score table or counter that was absent at the backup is removed.\n"
	"    It writes only the score tables and the counter and, from a backup\n"
	"    with the configuration file, that file and the templates it names.\n"
	"    Refused before anything changes: a file that is not a backup, or is\n"
	"    cut short or damaged; any other name (the lock file, NAME.new, a name\n"
	"    with a separator); a name that is a link or no regular file in\n"
	"    DATADIR; a table of the wrong size; a counter of fewer than the eight\n"
	"    lines the program reads. Every file is written first, then all are\n"
	"    renamed into place: a failure before the renames changes nothing,\n"
	"    one during them names the files already restored. Prints what it\n"
	"    wrote and what check finds.\n"
	"\n"
	"    remove, repair and restore write each file they change whole under\n"
	"    NAME.new (made afresh), force it to the disk and rename it into\n"
	"    place, keeping the permissions of the file it replaces. Other\n"
	"    requests wait for the lock meanwhile.\n"
	"\n"
	"fennor-tool hash-token\n"
	"    Reads a client token of 16 bytes on standard input (one trailing line\n"
	"    feed, or a carriage return and a line feed, is dropped) and prints the\n"
	"    line client_token_sha256=DIGEST for the program's fennor.conf.\n"
	"\n"
	"fennor-tool token list SETTINGS\n"
	"fennor-tool token add|remove SETTINGS (--token-file FILE | --digest HEX)\n"
	"    The client token digests of the settings file SETTINGS (fennor.conf):\n"
	"    list prints them, one a line; add puts the digest of the token of FILE\n"
	"    (read as body reads it) or the digest HEX in a line of its own behind\n"
	"    the last one; remove takes every line of it out, but never the last\n"
	"    digest. A registration is taken when its token's digest is any of\n"
	"    them, so a token changes without a refused client: add the new one,\n"
	"    give the clients the new token, remove the old one. The file is\n"
	"    written whole under SETTINGS.new, with the owner, group and mode of\n"
	"    SETTINGS, and renamed over it, so no request reads it half written;\n"
	"    SETTINGS must be the file itself, not a symbolic link.\n"
	"\n"
	"fennor-tool doctor [--user USER] [--exe PATH] [--token-file FILE]\n"
	"    Checks an installation as the web server's user USER (default\n"
	"    www-data when run as root, else the caller) meets it: the program PATH\n"
	"    (default " FENNOR_DEFAULT_EXE "), the settings file fennor.conf\n"
	"    beside it, line by line, each data directory it permits, the lock\n"
	"    file, tables and counter in it (owners, modes and the sizes that check\n"
	"    accepts), the site configuration, its templates and every alias in them\n"
	"    the program would refuse; then it asks the program itself for a page\n"
	"    that answers nothing but \"File index out of range.\". A PATH named\n"
	"    fennor-fcgi is the FastCGI responder: it is checked the same way and\n"
	"    asked on a socket in a private temporary folder, started as USER in\n"
	"    its folder and stopped after (at most 10 s for each step). Prints one\n"
	"    line per finding, the file first, then the rule and a fix, and exits\n"
	"    1 when there is any; prints nothing and exits 0 otherwise. Run as root, it\n"
	"    does all of this as USER. It changes nothing, except that it creates\n"
	"    a missing lock file, as USER, as every request does. With\n"
	"    --token-file, it also checks that the digest in fennor.conf is that\n"
	"    of the client token in FILE (read as body reads it, before doctor\n"
	"    becomes USER). The paths in its fixes are quoted for the shell.\n"
	"\n"
	"fennor-tool new-site DATADIR --edition E --url URL [--user USER] [--sample DIR]\n"
	"                     [--settings FILE] [--token-file FILE]\n"
	"    Lays out a new data directory DATADIR (an absolute path, missing or\n"
	"    empty) from the sample site of edition E (english or chinese) in DIR\n"
	"    (default " FENNOR_SAMPLE_DIR "): its configuration\n"
	"    and templates, line 1 set to URL?DATADIR/, owned by USER (default\n"
	"    www-data when run as root, else the caller), the directory 0700 and\n"
	"    the files 0600; missing folders on the way are made 0755. Makes a\n"
	"    fresh client token in FILE (default DATADIR without its last '/' and\n"
	"    with -client-token after it), mode 0600, and adds data_dir=DATADIR/\n"
	"    and the token's digest to the settings file (default\n"
	"    " FENNOR_DEFAULT_SETTINGS "), rewritten whole under NAME.new and\n"
	"    renamed, root's and readable by USER's group (0440). Refused before\n"
	"    anything is made: a DATADIR that is there and is no empty directory,\n"
	"    a token file that is there, a settings file that is a link. doctor is\n"
	"    then silent on the installation.\n"
	"\n"
	"fennor-tool --help\n"
	"    Shows this text.\n"
	"\n"
	"DATADIR, for every command that takes one, names a directory and ends\n"
	"in '/' (such as /srv/fennor/data/); anything else is refused before\n"
	"anything is made. Run by root, these commands take the owner and group\n"
	"of DATADIR (supplementary groups dropped) before they open anything in\n"
	"it, so they can do no more there than its owner can; backup makes\n"
	"FILE.new before that and renames it over FILE as root, and restore\n"
	"reads FILE before that. No command follows a link in DATADIR: a data\n"
	"file or lock file that is a link is refused (check names it), and a\n"
	"stale NAME.new is removed and made afresh. Like the program, the\n"
	"commands that take the lock create the lock file DATADIR" "Fennor.lockfile\n"
	"when it is missing.\n"
	"\n"
	"A client token holds no zero byte. Exit status: 0 done, 1 findings of\n"
	"check or doctor (or damage that repair left), 2 bad arguments or input,\n"
	"a data directory that cannot be locked or read, or one that is none\n"
	"(remove, repair and backup want the lock file or a data file there\n"
	"already; backup wants FILE outside DATADIR).\n"
	"\n"
	"The JSON of dump:\n"
	"  {\"dataDir\": TEXT, \"theBest\": BEST, \"bestToday\": BEST,\n"
	"   \"lastWinner\": LIST, \"counter\": COUNTER}\n"
	"  A missing file is {\"present\": false}; a file that is there has\n"
	"  \"present\": true and its \"size\" in bytes.\n"
	"  BEST: \"slots\": 8 RECORDs in levelTag order, their \"slot\" 1 to 8 as\n"
	"    the best aliases number them (levelTag + 1); null for a slot beyond\n"
	"    the end of the file.\n"
	"  LIST: \"positions\": the 4 position bytes (null when the file is\n"
	"    shorter), \"levels\": 4 objects {\"level\", \"position\", \"records\"},\n"
	"    records newest first, each RECORD with its \"position\"; \"records\"\n"
	"    is null when the position byte is 100 or more.\n"
	"  RECORD: {\"slot\", \"levelTag\", \"empty\" (levelTag 255), \"level\",\n"
	"    \"tag\" (both null in an empty record), \"score\", \"year\" (since\n"
	"    1900), \"month\" (0 to 11), \"day\", \"weekDay\" (0 = Sunday), \"hour\",\n"
	"    \"minute\", \"name\", \"message\"}, the values as stored.\n"
	"  COUNTER: \"lines\" (how many of the eight there are), \"total\",\n"
	"    \"today\" (as stored), \"year\", \"month\", \"day\", \"hour\", \"minute\",\n"
	"    \"weekDay\", each converted as the program reads it, null when its\n"
	"    line is missing.\n"
	"  Texts are the bytes up to the first zero byte; each character of a\n"
	"  JSON string stands for one byte, its code point being the byte value:\n"
	"  bytes outside printable ASCII are written \\u00XX, so no byte is lost.\n";

// The process end lets go of the lock.
[[noreturn]] void fail(const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	fputs("fennor-tool: ", stderr);
	vfprintf(stderr, format, arguments);
	fputs("\n", stderr);
	va_end(arguments);
	exit(EXIT_BAD);
}

// Appends the formatted text to out.
void appendf(std::string &out, const char *format, ...)
{
	char piece[BUFFER_SIZE];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(piece, sizeof piece, format, arguments);
	va_end(arguments);
	out += piece;
}

// Safe for a terminal and for one-line messages.
void failLinked(const std::string &path, const char *outcome)
{
	fail("%s is a symbolic link, which fennor-tool does not follow; %s (put the file itself in its place)",
	     quoted(path.c_str()).c_str(), outcome);
}

std::string quoted(const char *text)
{
	std::string out = "\"";
	for (const unsigned char *c = (const unsigned char *)text; *c != '\0'; c++) {
		if (*c == '"' || *c == '\\')
			out += '\\';
		if (*c >= 0x20 && *c < 0x7f)
			out += (char)*c;
		else
			appendf(out, "\\x%02x", *c);
	}
	return out + "\"";
}

// text as a JSON string: '"' and '\' escaped, printable ASCII as it stands,
// every other byte as \u00XX of its value.
static std::string jsonString(const char *text)
{
	std::string out = "\"";
	for (const unsigned char *c = (const unsigned char *)text; *c != '\0'; c++) {
		if (*c == '"' || *c == '\\') {
			out += '\\';
			out += (char)*c;
		} else if (*c >= 0x20 && *c < 0x7f) {
			out += (char)*c;
		} else {
			appendf(out, "\\u%04x", *c);
		}
	}
	return out + "\"";
}

// Writes out to standard output; a failed write ends the tool.
void writeOut(const std::string &out)
{
	if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0)
		fail("cannot write to standard output: %s", strerror(errno));
}

// --- Client tokens -------------------------------------------------------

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

// hash-token: the token on standard input and the settings line of its
// SHA-256 digest on standard output.
static int hashToken(int count, char **)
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

// body: checks every option before anything is written, then writes the
// token and the record form in one piece.
static int body(int count, char **words)
{
	const char *values[OPTIONS] = { NULL };
	for (int i = 0; i < count; i += 2) {
		int option = 0;
		while (option < OPTIONS && strcmp(words[i], OPTION_NAMES[option]) != 0)
			option++;
		if (option == OPTIONS)
			fail("body has no option %s (see fennor-tool --help)", quoted(words[i]).c_str());
		if (values[option] != NULL)
			fail("%s is given twice", OPTION_NAMES[option]);
		if (i + 1 == count)
			fail("%s needs a value", OPTION_NAMES[option]);
		values[option] = words[i + 1];
	}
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

// --- The files of a data directory ---------------------------------------

BestTable bestTables[2] = { { BEST_TABLE_NAME, "theBest", 0, 0, {}, {}, 0 },
			   { TODAY_TABLE_NAME, "bestToday", 0, 0, {}, {}, 0 } };

ListFile list;
CounterFile counter;

const char *const COUNTER_KEYS[COUNTER_LINES] = { "total", "today", "year", "month",
							 "day", "hour", "minute", "weekDay" };

// While check reads a data directory, a data file that is a link is one
// of its findings rather than the end of the tool; the names of those met.
static bool namingLinks = false;
static std::vector<std::string> linkedFiles;

// Opens the file name of the data directory dir for reading and sets size
// to its length: NULL when it does not exist. O_NOFOLLOW: a link there is
// never followed; O_NONBLOCK: a named pipe cannot hold the open. A file that
// is there but cannot be opened, is a link or is no regular file ends the
// tool.
FILE *openData(const std::string &dir, const char *name, long long *size)
{
	std::string path = dir + name;
	int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	struct stat status;
	if (fd < 0) {
		int error = errno;
		if (error == ENOENT)
			return NULL;
		if (error == ELOOP && lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
			if (namingLinks) {
				linkedFiles.push_back(name);
				return NULL;
			}
			failLinked(path, "nothing changed");
		}
		if (error == EACCES)
			fail("%s may not open %s: %s", currentUser().c_str(), quoted(path.c_str()).c_str(), strerror(error));
		fail("cannot open %s: %s", quoted(path.c_str()).c_str(), strerror(error));
	}
	FILE *file = fdopen(fd, "rb");
	if (file == NULL)
		fail("cannot open %s: %s", quoted(path.c_str()).c_str(), strerror(errno));
	if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode))
		fail("%s is not a regular file", quoted(path.c_str()).c_str());
	*size = (long long)status.st_size;
	return file;
}

// Ends the tool when reading file has failed; a short read is no failure.
void checkRead(FILE *file, const std::string &dir, const char *name)
{
	if (ferror(file))
		fail("cannot read %s: %s", quoted((dir + name).c_str()).c_str(), strerror(errno));
}

int cutSlot(long long size, int base)
{
	if (size <= base || (size - base) % RECORD_SIZE == 0)
		return -1;
	return (int)((size - base) / RECORD_SIZE);
}

// Reads the bytes that a file of size bytes holds of the slot it ends inside
// into that slot of slots (count of them from base), the rest zero; returns
// how many, 0 when it ends at a slot's edge or after the last slot.
static int readCut(FILE *file, int base, long long size, int count, Record slots[])
{
	int slot = cutSlot(size, base);
	if (slot < 0 || slot >= count)
		return 0;
	unsigned char form[RECORD_SIZE] = {};
	size_t bytes = (size_t)((size - base) % RECORD_SIZE);
	if (fseek(file, base + (long)slot * RECORD_SIZE, SEEK_SET) != 0 || fread(form, 1, bytes, file) != bytes)
		return 0;
	bytesToRecord(form, &slots[slot]);
	return (int)bytes;
}

// Reads the slots of one best table.
static void loadBest(const std::string &dir, BestTable *table)
{
	FILE *file = openData(dir, table->name, &table->size);
	table->present = file != NULL;
	if (file == NULL)
		return;
	for (int slot = 0; slot < BEST_SLOTS; slot++)
		table->readable[slot] = readRecord(file, 0, slot, &table->slots[slot]) == 0;
	table->cutBytes = readCut(file, 0, table->size, BEST_SLOTS, table->slots);
	checkRead(file, dir, table->name);
	fclose(file);
}

// Reads the position bytes and the 400 slots of the list.
static void loadList(const std::string &dir)
{
	FILE *file = openData(dir, LIST_NAME, &list.size);
	list.present = file != NULL;
	if (file == NULL)
		return;
	list.hasPositions = fread(list.positions, 1, LEVELS, file) == LEVELS;
	for (int slot = 0; slot < LIST_SLOTS; slot++)
		list.readable[slot] = readRecord(file, LIST_BASE, slot, &list.slots[slot]) == 0;
	list.cutBytes = readCut(file, LIST_BASE, list.size, LIST_SLOTS, list.slots);
	checkRead(file, dir, LIST_NAME);
	fclose(file);
}

// Reads the counter's first eight lines the way the program's line reader
// does.
static void loadCounter(const std::string &dir)
{
	FILE *file = openData(dir, COUNTER_NAME, &counter.size);
	counter.present = file != NULL;
	if (file == NULL)
		return;
	char line[BUFFER_SIZE];
	while (counter.lines < COUNTER_LINES && fgets(line, sizeof line, file) != NULL) {
		size_t length = strlen(line);
		int ended = length > 0 && line[length - 1] == '\n';
		if (ended)
			line[length - 1] = '\0';
		counter.text[counter.lines] = line;
		counter.endsInLineFeed[counter.lines] = ended;
		counter.lines++;
	}
	checkRead(file, dir, COUNTER_NAME);
	fclose(file);
}

std::string directoryOf(const std::string &path)
{
	size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lockFilePath(const std::string &dir)
{
	return dir + LOCK_NAME;
}

// The tool has become the directory's owner by now (owner.h), so a lock
// file it creates is that user's; a link or anything but a regular file
// under the lock file's name is refused, never followed.
int lockAsTool(const std::string &dir)
{
	return lockDataDirectoryNoFollow(lockFilePath(dir).c_str());
}

void lockData(const std::string &dir)
{
	std::string lockPath = lockFilePath(dir);
	errno = 0;
	if (lockAsTool(dir) == 0)
		return;
	int error = errno;
	struct stat status;
	if (lstat(lockPath.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
		fail("the lock file %s is a symbolic link, which fennor-tool does not follow; nothing changed (remove "
		     "it: the program makes a new one)",
		     quoted(lockPath.c_str()).c_str());
	if (error == EINVAL)
		fail("the lock file %s is not a regular file; nothing changed (remove it: the program makes a new one)",
		     quoted(lockPath.c_str()).c_str());
	if (error == EACCES)
		fail("%s may not open or create the lock file %s: %s", currentUser().c_str(), quoted(lockPath.c_str()).c_str(),
		     strerror(error));
	fail("cannot lock the data directory %s (lock file %s): %s", quoted(dir.c_str()).c_str(),
	     quoted(lockPath.c_str()).c_str(), error != 0 ? strerror(error) : "unknown error");
}

// Reads the four data files of dir afresh. The caller holds the lock.
void loadFiles(const std::string &dir)
{
	for (BestTable &table : bestTables) {
		table.present = 0;
		table.size = 0;
		table.cutBytes = 0;
		memset(table.readable, 0, sizeof table.readable);
	}
	list = ListFile();
	counter = CounterFile();
	linkedFiles.clear();
	loadBest(dir, &bestTables[0]);
	loadBest(dir, &bestTables[1]);
	loadList(dir);
	loadCounter(dir);
}

// Reads the four data files of dir under its lock.
static void loadDataDirectory(const std::string &dir)
{
	lockData(dir);
	loadFiles(dir);
	unlockDataDirectory();
}

// The eight counter values as the program converts them; missing lines
// count as absent.
int counterValue(int line)
{
	return toInt(counter.text[line].c_str());
}

// --- dump ----------------------------------------------------------------

const char RECORD_HEADING[] = "levelTag level tag score date       time  wd name, message\n";

// One row of the readable table for record: its fields, the date as pages
// show it (year + 1900, month + 1), the texts quoted.
std::string recordRow(const Record *record)
{
	std::string out;
	if (record->levelTag == EMPTY_LEVEL_TAG)
		appendf(out, "%8d empty          ", record->levelTag);
	else
		appendf(out, "%8d %5d %3d %5d ", record->levelTag, record->levelTag & 3,
			record->levelTag >> 2, record->score);
	appendf(out, "%04d-%02d-%02d %02d:%02d %2d", record->year + 1900, record->month + 1,
		record->day, record->hour, record->minute, record->weekDay);
	if (record->levelTag != EMPTY_LEVEL_TAG)
		out += " " + quoted(record->name) + ", " + quoted(record->message);
	return out + "\n";
}

// The JSON object of record at slot; position is its ring position, or -1
// in a best table.
static std::string recordJson(const Record *record, int slot, int position)
{
	std::string out;
	appendf(out, "{\"slot\":%d,", slot);
	if (position >= 0)
		appendf(out, "\"position\":%d,", position);
	if (record->levelTag == EMPTY_LEVEL_TAG)
		appendf(out, "\"levelTag\":%d,\"empty\":true,\"level\":null,\"tag\":null,", record->levelTag);
	else
		appendf(out, "\"levelTag\":%d,\"empty\":false,\"level\":%d,\"tag\":%d,", record->levelTag,
			record->levelTag & 3, record->levelTag >> 2);
	appendf(out, "\"score\":%d,", record->score);
	appendf(out, "\"year\":%d,\"month\":%d,\"day\":%d,\"weekDay\":%d,\"hour\":%d,\"minute\":%d,",
		record->year, record->month, record->day, record->weekDay, record->hour, record->minute);
	return out + "\"name\":" + jsonString(record->name) + ",\"message\":" + jsonString(record->message) + "}";
}

// Collects the ring positions of one level for ringWalk.
struct RingCollection {
	int level;
	int *positions;
	int count;
};

// Takes position into the collection that context points to when its slot
// was read and holds a record; 0 ends the walk.
static int collectPosition(int position, void *context)
{
	RingCollection *collection = (RingCollection *)context;
	int slot = listSlot(collection->level, position);
	if (!list.readable[slot] || list.slots[slot].levelTag == EMPTY_LEVEL_TAG)
		return 0;
	collection->positions[collection->count++] = position;
	return 1;
}

// The ring positions of level, newest first, walking back from its position
// byte (position 0 followed by 99) up to the first empty record or the end
// of the file, at most the whole ring, as the pages walk it. The caller has
// checked the position byte.
int ringWalk(int level, int positions[RING_SIZE])
{
	RingCollection collection = { level, positions, 0 };
	walkRing(list.positions[level], collectPosition, &collection);
	return collection.count;
}

// The number a best alias gives the slot of levelTag k: k + 1, 1 to 8.
static int aliasSlot(int levelTag)
{
	return levelTag + 1;
}

// The readable form of the data directory dir.
static std::string dumpText(const std::string &dir)
{
	std::string out = "data directory " + quoted(dir.c_str()) + "\n";
	for (const BestTable &table : bestTables) {
		out += "\n";
		if (!table.present) {
			appendf(out, "%s: absent\n", table.name);
			continue;
		}
		appendf(out, "%s: %lld bytes\n  slot %s", table.name, table.size, RECORD_HEADING);
		for (int slot = 0; slot < BEST_SLOTS; slot++) {
			appendf(out, "  %4d ", aliasSlot(slot));
			out += table.readable[slot] ? recordRow(&table.slots[slot]) : "beyond the end of the file\n";
		}
	}

	out += "\n";
	if (!list.present) {
		appendf(out, "%s: absent\n", LIST_NAME);
	} else if (!list.hasPositions) {
		appendf(out, "%s: %lld bytes, too short for the position bytes\n", LIST_NAME, list.size);
	} else {
		appendf(out, "%s: %lld bytes, position bytes %d %d %d %d\n", LIST_NAME, list.size,
			list.positions[0], list.positions[1], list.positions[2], list.positions[3]);
		for (int level = 0; level < LEVELS; level++) {
			appendf(out, "  level %d, position %d: ", level, list.positions[level]);
			if (list.positions[level] >= RING_SIZE) {
				out += "out of range 0-99, the pages cannot show this ring\n";
				continue;
			}
			int positions[RING_SIZE], count = ringWalk(level, positions);
			if (count == 0) {
				out += "no records\n";
				continue;
			}
			appendf(out, "%d record%s, newest first\n    pos slot %s", count, count == 1 ? "" : "s",
				RECORD_HEADING);
			for (int i = 0; i < count; i++) {
				int slot = listSlot(level, positions[i]);
				appendf(out, "    %3d %4d ", positions[i], slot);
				out += recordRow(&list.slots[slot]);
			}
		}
	}

	out += "\n";
	if (!counter.present) {
		appendf(out, "%s: absent\n", COUNTER_NAME);
		return out;
	}
	appendf(out, "%s: %lld bytes, %d of its 8 lines\n", COUNTER_NAME, counter.size, counter.lines);
	for (int line = 0; line < counter.lines; line++)
		appendf(out, "  %-8s %d\n", COUNTER_KEYS[line], counterValue(line));
	if (counter.lines == COUNTER_LINES)
		appendf(out, "  last counted play %04d-%02d-%02d %02d:%02d, weekday %d\n", counterValue(2) + 1900,
			counterValue(3) + 1, counterValue(4), counterValue(5), counterValue(6), counterValue(7));
	return out;
}

// The JSON form of the data directory dir: one object on one line.
static std::string dumpJson(const std::string &dir)
{
	std::string out = "{\"dataDir\":" + jsonString(dir.c_str());
	for (const BestTable &table : bestTables) {
		appendf(out, ",\"%s\":{\"present\":%s", table.key, table.present ? "true" : "false");
		if (table.present) {
			appendf(out, ",\"size\":%lld,\"slots\":[", table.size);
			for (int slot = 0; slot < BEST_SLOTS; slot++) {
				if (slot > 0)
					out += ",";
				out += table.readable[slot] ? recordJson(&table.slots[slot], aliasSlot(slot), -1) : "null";
			}
			out += "]";
		}
		out += "}";
	}

	appendf(out, ",\"lastWinner\":{\"present\":%s", list.present ? "true" : "false");
	if (list.present) {
		appendf(out, ",\"size\":%lld", list.size);
		if (!list.hasPositions) {
			out += ",\"positions\":null,\"levels\":[]";
		} else {
			appendf(out, ",\"positions\":[%d,%d,%d,%d],\"levels\":[", list.positions[0],
				list.positions[1], list.positions[2], list.positions[3]);
			for (int level = 0; level < LEVELS; level++) {
				appendf(out, "%s{\"level\":%d,\"position\":%d,\"records\":", level > 0 ? "," : "",
					level, list.positions[level]);
				if (list.positions[level] >= RING_SIZE) {
					out += "null}";
					continue;
				}
				int positions[RING_SIZE], count = ringWalk(level, positions);
				out += "[";
				for (int i = 0; i < count; i++) {
					int slot = listSlot(level, positions[i]);
					out += (i > 0 ? "," : "") + recordJson(&list.slots[slot], slot, positions[i]);
				}
				out += "]}";
			}
			out += "]";
		}
	}
	out += "}";

	appendf(out, ",\"counter\":{\"present\":%s", counter.present ? "true" : "false");
	if (counter.present) {
		appendf(out, ",\"size\":%lld,\"lines\":%d", counter.size, counter.lines);
		for (int line = 0; line < COUNTER_LINES; line++) {
			if (line < counter.lines)
				appendf(out, ",\"%s\":%d", COUNTER_KEYS[line], counterValue(line));
			else
				appendf(out, ",\"%s\":null", COUNTER_KEYS[line]);
		}
	}
	return out + "}}\n";
}

// dump DATADIR [--json], in either order.
static int dump(int count, char **words)
{
	const char *dir = NULL;
	int json = 0;
	for (int i = 0; i < count; i++) {
		if (strcmp(words[i], "--json") == 0) {
			if (json)
				fail("--json is given twice");
			json = 1;
		} else if (strncmp(words[i], "--", 2) == 0) {
			fail("dump has no option %s (see fennor-tool --help)", quoted(words[i]).c_str());
		} else if (dir != NULL) {
			fail("dump takes one data directory");
		} else {
			dir = words[i];
		}
	}
	if (dir == NULL)
		fail("dump needs a data directory, such as data/");
	enterDataDirectory(dir);
	loadDataDirectory(dir);
	writeOut(json ? dumpJson(dir) : dumpText(dir));
	return 0;
}

// --- check ---------------------------------------------------------------

// The findings of one check, one line each.
static std::string findings;

// Adds one finding about the file name.
__attribute__((format(printf, 2, 3))) static void finding(const char *name, const char *format, ...)
{
	char text[BUFFER_SIZE];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(text, sizeof text, format, arguments);
	va_end(arguments);
	appendf(findings, "%s: %s\n", name, text);
}

// Adds a finding when value of the field of where lies outside low to high.
static void checkRange(const char *name, const char *where, const char *field, int value, int low, int high)
{
	if (value < low || value > high)
		finding(name, "%s%s %d is out of range %d-%d", where, field, value, low, high);
}

// The date and time of record, which every record carries, empty records
// too: the daily check compares their dates.
static void checkDate(const char *name, const char *where, const Record *record)
{
	checkRange(name, where, "month", record->month, 0, 11);
	checkRange(name, where, "day", record->day, 1, 31);
	checkRange(name, where, "weekday", record->weekDay, 0, 6);
	checkRange(name, where, "hour", record->hour, 0, 23);
	checkRange(name, where, "minute", record->minute, 0, 59);
}

// Adds a finding when a file that is there has another length than size.
static void checkSize(const char *name, long long actual, long long size)
{
	if (actual != size)
		finding(name, "%lld bytes, expected %lld", actual, size);
}

// A best table: slot k holds levelTag k or the empty record.
static void checkBest(const BestTable *table)
{
	if (!table->present)
		return;
	checkSize(table->name, table->size, BEST_TABLE_SIZE);
	for (int slot = 0; slot < BEST_SLOTS; slot++) {
		if (!table->readable[slot])
			continue;
		const Record *record = &table->slots[slot];
		if (record->levelTag != slot && record->levelTag != EMPTY_LEVEL_TAG)
			finding(table->name, "slot %d holds levelTag %d", slot, record->levelTag);
		char where[32];
		snprintf(where, sizeof where, "slot %d: ", slot);
		checkDate(table->name, where, record);
	}
}

// The list: position bytes 0 to 99, and the ring of level L holds records
// of level L and tag 0 or 1, or empty records.
static void checkList(void)
{
	if (!list.present)
		return;
	checkSize(LIST_NAME, list.size, LIST_SIZE);
	if (list.hasPositions)
		for (int level = 0; level < LEVELS; level++)
			if (list.positions[level] >= RING_SIZE)
				finding(LIST_NAME, "position byte %d is %d, expected 0-99", level, list.positions[level]);
	for (int slot = 0; slot < LIST_SLOTS; slot++) {
		if (!list.readable[slot])
			continue;
		const Record *record = &list.slots[slot];
		int level = slot / RING_SIZE;
		char where[64];
		snprintf(where, sizeof where, "slot %d (level %d, position %d)", slot, level, slot % RING_SIZE);
		if (record->levelTag != EMPTY_LEVEL_TAG &&
		    (record->levelTag >= 2 * LEVELS || (record->levelTag & 3) != level))
			finding(LIST_NAME, "%s holds levelTag %d", where, record->levelTag);
		strcat(where, ": ");
		checkDate(LIST_NAME, where, record);
	}
}

// The counter: eight lines, each a decimal integer exactly as the program
// writes it, then the counts and the date of the last counted play in range.
// A file that was never counted holds eight zeros, day 0 included.
static void checkCounter(void)
{
	if (!counter.present)
		return;
	if (counter.lines < COUNTER_LINES)
		finding(COUNTER_NAME, "holds %d line%s, expected 8", counter.lines, counter.lines == 1 ? "" : "s");
	int valid = counter.lines == COUNTER_LINES;
	for (int line = 0; line < counter.lines; line++) {
		char written[16];
		snprintf(written, sizeof written, "%d", counterValue(line));
		if (counter.text[line] != written) {
			finding(COUNTER_NAME, "line %d (%s) is %s, not a decimal integer as the program writes it",
				line + 1, COUNTER_KEYS[line], quoted(counter.text[line].c_str()).c_str());
			valid = 0;
		}
		if (!counter.endsInLineFeed[line])
			finding(COUNTER_NAME, "line %d (%s) does not end in a line feed", line + 1, COUNTER_KEYS[line]);
	}
	if (!valid)
		return;
	int total = counterValue(0), today = counterValue(1);
	if (total < 0)
		finding(COUNTER_NAME, "total %d is negative", total);
	if (today < 0)
		finding(COUNTER_NAME, "today %d is negative", today);
	if (today > total)
		finding(COUNTER_NAME, "today %d exceeds the total %d", today, total);
	int neverCounted = 1;
	for (int line = 2; line < COUNTER_LINES; line++)
		neverCounted = neverCounted && counterValue(line) == 0;
	if (counterValue(2) < 0)
		finding(COUNTER_NAME, "year %d is negative", counterValue(2));
	checkRange(COUNTER_NAME, "", "month", counterValue(3), 0, 11);
	checkRange(COUNTER_NAME, "", "day", counterValue(4), neverCounted ? 0 : 1, 31);
	checkRange(COUNTER_NAME, "", "hour", counterValue(5), 0, 23);
	checkRange(COUNTER_NAME, "", "minute", counterValue(6), 0, 59);
	checkRange(COUNTER_NAME, "", "weekday", counterValue(7), 0, 6);
}

// The findings about the files as loaded, one line each; empty when there
// are none.
std::string findDamage(void)
{
	findings.clear();
	for (const std::string &name : linkedFiles)
		finding(name.c_str(), "a symbolic link, not the file itself: fennor-tool neither reads nor backs up nor "
				      "writes it (fix: put the file itself in its place)");
	checkBest(&bestTables[0]);
	checkBest(&bestTables[1]);
	checkList();
	checkCounter();
	return findings;
}

std::vector<std::string> dataFileNames(void)
{
	return { BEST_TABLE_NAME, TODAY_TABLE_NAME, LIST_NAME, COUNTER_NAME };
}

std::string checkFindings(const std::string &dir)
{
	namingLinks = true;
	loadDataDirectory(dir);
	namingLinks = false;
	return findDamage();
}

// check DATADIR: the findings, or "ok".
static int check(int count, char **words)
{
	if (count != 1 || strncmp(words[0], "--", 2) == 0)
		fail("check takes one data directory, such as data/");
	enterDataDirectory(words[0]);
	std::string found = checkFindings(words[0]);
	writeOut(found.empty() ? "ok\n" : found);
	return found.empty() ? 0 : EXIT_FINDINGS;
}

// The commands by name, each given the words after its name.
static const struct Command {
	const char *name;
	int (*run)(int count, char **words);
} COMMANDS[] = {
	{ "body", body },	  { "dump", dump },	{ "check", check },	{ "hash-token", hashToken },
	{ "remove", removeGames }, { "repair", repair }, { "backup", backup }, { "restore", restore },
	{ "doctor", doctor },	  { "new-site", newSite }, { "token", token },
};

// Stores the arguments for the library and runs one command.
int main(int count, char **vector)
{
	argc = count;
	argv = vector;
	if (count < 2) {
		fputs(USAGE, stderr);
		return EXIT_BAD;
	}
	const char *command = vector[1];
	if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 || strcmp(command, "help") == 0) {
		writeOut(USAGE);
		return 0;
	}
	for (const Command &c : COMMANDS)
		if (strcmp(command, c.name) == 0)
			return c.run(count - 2, vector + 2);
	fail("unknown command %s (see fennor-tool --help)", quoted(command).c_str());
}
