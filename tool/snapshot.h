// The data directory as the tool reads it: its paths, the program's lock as
// the tool takes it, and a snapshot of its score tables and counter read
// under that lock, which dump, check, remove, repair, backup and restore
// share.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "dataDirectory.h"
#include "recordFile.h"

// The directory that holds path, a file or a data directory prefix: up to
// its last '/', or "." when it has none.
std::string directoryOf(const std::string &path);

// The lock file and the turnstile of the data directory dir (a path
// prefix, as the program takes it).
std::string lockFilePath(const std::string &dir);
std::string turnstilePath(const std::string &dir);

// Takes the program's lock on the data directory dir alone, through its
// turnstile, waiting while another process holds either; a missing lock
// file is created 0400, as the program creates it, by the user the tool
// runs as (the directory's owner, when root runs it: owner.h), and a
// missing turnstile is passed by, left for the program to make. One that is
// a link or no regular file is refused, never followed, and the tool ends
// with the reason: a link, no regular file, no permission, a missing
// directory.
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
// Takes the lock of dir, reads its four data files afresh and lets the lock
// go. With namingLinks, a data file that is a link is not read and does not
// end the tool: linkedDataFiles names it.
void loadDataDirectory(const std::string &dir, bool namingLinks);
// The data files that the last load met as links, when it was asked to name
// them.
const std::vector<std::string> &linkedDataFiles(void);
// The counter line as the program converts it.
int counterValue(int line);
// The ring positions of level in the loaded list, newest first, as the
// pages walk them.
int ringWalk(int level, int positions[RING_SIZE]);
