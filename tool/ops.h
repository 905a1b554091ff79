// What the operator's commands of fennor-tool (remove, repair, backup,
// restore) share with its main file: the errors and output of the tool, the
// files of a data directory as the tool reads them, the ring walk and the
// check, and the four commands themselves.
#pragma once

#include <cstdio>
#include <string>

#include "dataDirectory.h"
#include "recordFile.h"

enum { EXIT_FINDINGS = 1, EXIT_BAD = 2 };

// Writes "fennor-tool: ", the formatted message and a line feed on standard
// error and ends the tool with status 2.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char *format, ...);
__attribute__((format(printf, 2, 3))) void appendf(std::string &out, const char *format, ...);
std::string quoted(const char *text);
void writeOut(const std::string &out);

// What the tool read of a data directory, under its lock. A slot is
// readable when the file holds all of its 710 bytes.
struct BestTable {
	const char *name;
	const char *key;
	int present;
	long long size;
	int readable[BEST_SLOTS];
	Record slots[BEST_SLOTS];
};
extern BestTable bestTables[2];

struct ListFile {
	int present;
	long long size;
	int hasPositions;
	unsigned char positions[LEVELS];
	int readable[LIST_SLOTS];
	Record slots[LIST_SLOTS];
};
extern ListFile list;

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
// cannot be opened, or is no regular file, ends the tool; so does a read of
// it that failed (checkRead).
FILE *openData(const std::string &dir, const char *name, long long *size);
void checkRead(FILE *file, const std::string &dir, const char *name);

void lockData(const std::string &dir);
void loadFiles(const std::string &dir);
int counterValue(int line);
extern const char RECORD_HEADING[];
std::string recordRow(const Record *record);
int ringWalk(int level, int positions[RING_SIZE]);
std::string findDamage(void);

// The commands, each given the words after its name.
int removeGames(int count, char **words);
int repair(int count, char **words);
int backup(int count, char **words);
int restore(int count, char **words);
