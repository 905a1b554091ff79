// The score record, its 710-byte record form, and one record at a numbered
// slot of an open file.
#pragma once

#include <cstddef>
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
// Decodes the number fields, the first NAME_OFFSET bytes of a record form
// or a short form, into record; its name and message stay as they were.
void numbersToRecord(const unsigned char bytes[NAME_OFFSET], Record *record);

// The short form of a record holds what a page shows of it: the number
// fields' NAME_OFFSET bytes of the record form, then the name and then the
// message, each up to its first zero byte (or its field's end) and a zero
// byte. A name or message decoded from it reads as the one decoded from
// the record form; the bytes behind its zero are not kept.
enum { SHORT_FORM_SIZE = RECORD_SIZE + 2 };
// Writes the short form of the record form bytes to shortForm, which has
// room for SHORT_FORM_SIZE bytes; returns its length.
size_t shortenForm(const unsigned char bytes[RECORD_SIZE], unsigned char *shortForm);
// Decodes a short form into record: the number fields, and the name and the
// message up to their zero bytes; what lies behind them stays as it was.
void shortFormToRecord(const unsigned char *shortForm, Record *record);
void recordToBytes(const Record *record, unsigned char bytes[RECORD_SIZE]);
int touchRecord(Record *record);
// The daily check's test: a and b carry the same year, month and day.
int sameDay(const Record *a, const Record *b);
int readRecord(FILE *stream, int base, int slot, Record *record);
int readRecordForms(FILE *stream, int base, int slot, int count, unsigned char *bytes);
int readRecordFormsHere(FILE *stream, int count, unsigned char *bytes);
int writeRecord(FILE *stream, int base, int slot, const Record *record);
