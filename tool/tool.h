// What the commands of fennor-tool share with its main file: the one error
// exit and the tool's output, quoting for messages, the data-directory lock
// as the tool takes it, the files of a data directory as the tool reads
// them, the ring walk and the check, and the commands themselves.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "dataDirectory.h"
#include "recordFile.h"
#include "settings.h"
#include "settingsFormat.h"

enum { EXIT_FINDINGS = 1, EXIT_BAD = 2 };

// Writes "fennor-tool: ", the formatted message and a line feed on standard
// error and ends the tool with status 2.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char *format, ...);
// Ends the tool for a data file at path that is a symbolic link, which no
// command follows; outcome says what became of the command's work.
[[noreturn]] void failLinked(const std::string &path, const char *outcome);
// Appends the formatted text to out.
__attribute__((format(printf, 2, 3))) void appendf(std::string &out, const char *format, ...);
// text in double quotes, printable ASCII as it stands except '"' and '\',
// which get a backslash, every other byte as \xNN.
std::string quoted(const char *text);
// Writes out to standard output; a failed write ends the tool.
void writeOut(const std::string &out);

// Reads a client token from stream into token, as body and hash-token take
// it; what names the source in messages. Anything that is no token ends
// the tool.
void readToken(FILE *stream, const char *what, unsigned char token[TOKEN_SIZE]);

// The directory that holds path, a file or a data directory prefix: up to
// its last '/', or "." when it has none.
std::string directoryOf(const std::string &path);

// The lock file of the data directory dir (a path prefix, as the program
// takes it).
std::string lockFilePath(const std::string &dir);
// Takes the program's lock on the data directory dir, waiting while another
// process holds it; a missing lock file is created 0400, as the program
// creates it, by the user the tool runs as (the directory's owner, when
// root runs it: owner.h). A lock file that is a link or no regular file is
// refused. Returns 0 with the lock held, -1 with errno set otherwise.
int lockAsTool(const std::string &dir);
// The same, ending the tool when the lock cannot be taken, with the reason:
// a link, no regular file, no permission, a missing directory.
void lockData(const std::string &dir);

// The names of the table files and the counter in a data directory.
std::vector<std::string> dataFileNames(void);

// What the tool read of a data directory, under its lock. A slot is
// readable when the file holds all of its 710 bytes. The slot that the end
// of a file runs through is read as far as it goes, the rest zero, and
// cutBytes counts the bytes it has (0 when the file ends at a slot's edge).
struct BestTable {
	const char *name;
	const char *key;
	int present;
	long long size;
	int readable[BEST_SLOTS];
	Record slots[BEST_SLOTS];
	int cutBytes;
};
extern BestTable bestTables[2];

struct ListFile {
	int present;
	long long size;
	int hasPositions;
	unsigned char positions[LEVELS];
	int readable[LIST_SLOTS];
	Record slots[LIST_SLOTS];
	int cutBytes;
};
extern ListFile list;
// The slot of a record file from base that a file of size bytes ends
// inside, or -1 when it ends at a slot's edge.
int cutSlot(long long size, int base);

// The counter's first eight lines as the program reads them (at most 4095
// characters each, up to and without the line feed, up to a zero byte).
struct CounterFile {
	int present;
	long long size;
	int lines;
	std::string text[COUNTER_LINES];
	int endsInLineFeed[COUNTER_LINES];
};
extern CounterFile counter;
extern const char *const COUNTER_KEYS[COUNTER_LINES];

// Opens the file name of the data directory dir for reading and sets size
// to its length: NULL when it does not exist. A file that is there but
// cannot be opened, is a link (never followed) or is no regular file ends
// the tool; so does a read of it that failed (checkRead).
FILE *openData(const std::string &dir, const char *name, long long *size);
void checkRead(FILE *file, const std::string &dir, const char *name);

// Reads the four data files of dir afresh. The caller holds the lock.
void loadFiles(const std::string &dir);
// The counter line as the program converts it.
int counterValue(int line);
extern const char RECORD_HEADING[];
// One row of the readable table for record.
std::string recordRow(const Record *record);
// The ring positions of level, newest first, as the pages walk them.
int ringWalk(int level, int positions[RING_SIZE]);
// The findings of "check" about the files as loaded, one line each ("NAME:
// what"), empty when there are none.
std::string findDamage(void);
// The same for dir, read under its lock, with a data file that is a link
// among the findings; a file that cannot be read ends the tool.
std::string checkFindings(const std::string &dir);

// The commands, each given the words after its name; each returns the
// exit status.
int removeGames(int count, char **words);
int repair(int count, char **words);
int backup(int count, char **words);
int restore(int count, char **words);
// doctor [--user USER] [--exe PATH] [--token-file FILE]: checks an installation the way the web
// server's user meets it; prints one line per finding and returns 1 when
// there is any, prints nothing and returns 0 otherwise.
int doctor(int count, char **words);
// new-site DATADIR --edition E --url URL [--user USER] [--sample DIR]
// [--settings FILE] [--token-file FILE]: lays out a data directory from a
// sample site, makes a client token and adds both to the settings.
int newSite(int count, char **words);
// token list SETTINGS, token add|remove SETTINGS (--token-file FILE |
// --digest HEX): the client token digests of a settings file.
int token(int count, char **words);
