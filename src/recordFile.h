// The score record, its 710-byte record form, and one record at a numbered
// slot of an open file.
#pragma once

#include <cstdio>

enum { RECORD_SIZE = 710, NAME_SIZE = 200, MESSAGE_SIZE = 500 };
// The number fields (levelTag, score, the date and time) fill the form's
// first NAME_OFFSET bytes; the name and the message follow.
enum { NAME_OFFSET = 10 };

// The levelTag of the empty record, which marks a slot that holds no game.
enum { EMPTY_LEVEL_TAG = 255 };

// One finished game. The date and time are the server's local time as
// localtime breaks it down (years since 1900, months from 0, Sunday = 0).
// name and message carry one zero byte more than the record form, always
// zero, so that their texts end at the field's end at the latest.
struct Record {
	unsigned char levelTag; // bits 0-1 level, bits 2-7 tag; 255 empty
	unsigned short score;   // seconds; lower is better
	unsigned short year;
	unsigned char month;
	unsigned char day;
	unsigned char weekDay;
	unsigned char hour;
	unsigned char minute;
	char name[NAME_SIZE + 1];
	char message[MESSAGE_SIZE + 1];
};

void bytesToRecord(const unsigned char bytes[RECORD_SIZE], Record *record);
void recordToBytes(const Record *record, unsigned char bytes[RECORD_SIZE]);
int touchRecord(Record *record);
// The daily check's test: a and b carry the same year, month and day.
int sameDay(const Record *a, const Record *b);
int readRecord(FILE *stream, int base, int slot, Record *record);
int readRecordForms(FILE *stream, int base, int slot, int count, unsigned char *bytes);
int readRecordFormsHere(FILE *stream, int count, unsigned char *bytes);
int writeRecord(FILE *stream, int base, int slot, const Record *record);
