// The score record form: 710 bytes, the 16-bit fields low byte first, the
// same on every host. Record files are runs of record forms from a base
// offset; slot n lies at base + n * 710.
#include "recordFile.h"

#include <climits>
#include <cstring>
#include <ctime>

#include "platform/localTime.h"

enum { MESSAGE_OFFSET = NAME_OFFSET + NAME_SIZE };

// The number fields lie as in the record form.
void numbersToRecord(const unsigned char bytes[NAME_OFFSET], Record *record)
{
	record->levelTag = bytes[0];
	record->score = (unsigned short)(bytes[1] + 256 * bytes[2]);
	record->year = (unsigned short)(bytes[3] + 256 * bytes[4]);
	record->month = bytes[5];
	record->day = bytes[6];
	record->weekDay = bytes[7];
	record->hour = bytes[8];
	record->minute = bytes[9];
}

// Decodes the record form into record; every field is overwritten.
void bytesToRecord(const unsigned char bytes[RECORD_SIZE], Record *record)
{
	numbersToRecord(bytes, record);
	memcpy(record->name, bytes + NAME_OFFSET, NAME_SIZE);
	record->name[NAME_SIZE] = '\0';
	memcpy(record->message, bytes + MESSAGE_OFFSET, MESSAGE_SIZE);
	record->message[MESSAGE_SIZE] = '\0';
}

// Copies the text of a field of size bytes, up to its first zero byte or
// the field's end, and a zero byte to out; returns the bytes written.
static size_t shortenText(const unsigned char *field, size_t size, unsigned char *out)
{
	const void *zero = memchr(field, 0, size);
	size_t length = zero == NULL ? size : (size_t)((const unsigned char *)zero - field);
	memcpy(out, field, length);
	out[length] = 0;
	return length + 1;
}

// The number fields as they stand, then both texts shortened.
size_t shortenForm(const unsigned char bytes[RECORD_SIZE], unsigned char *shortForm)
{
	memcpy(shortForm, bytes, NAME_OFFSET);
	size_t length = NAME_OFFSET;
	length += shortenText(bytes + NAME_OFFSET, NAME_SIZE, shortForm + length);
	length += shortenText(bytes + MESSAGE_OFFSET, MESSAGE_SIZE, shortForm + length);
	return length;
}

// The message follows the name's zero byte.
void shortFormToRecord(const unsigned char *shortForm, Record *record)
{
	numbersToRecord(shortForm, record);
	const char *name = (const char *)shortForm + NAME_OFFSET;
	size_t length = strlen(name) + 1;
	memcpy(record->name, name, length);
	memcpy(record->message, name + length, strlen(name + length) + 1);
}

// Encodes record into the record form, the inverse of bytesToRecord.
void recordToBytes(const Record *record, unsigned char bytes[RECORD_SIZE])
{
	bytes[0] = record->levelTag;
	bytes[1] = (unsigned char)(record->score % 256);
	bytes[2] = (unsigned char)(record->score / 256);
	bytes[3] = (unsigned char)(record->year % 256);
	bytes[4] = (unsigned char)(record->year / 256);
	bytes[5] = record->month;
	bytes[6] = record->day;
	bytes[7] = record->weekDay;
	bytes[8] = record->hour;
	bytes[9] = record->minute;
	memcpy(bytes + NAME_OFFSET, record->name, NAME_SIZE);
	memcpy(bytes + MESSAGE_OFFSET, record->message, MESSAGE_SIZE);
}

// Stamps record with the local date and time; the seconds are dropped and
// levelTag, score, name and message stay. Returns -1, leaving record as
// it was, when the clock cannot be broken down into local time.
int touchRecord(Record *record)
{
	struct tm local;
	if (localTime(time(NULL), &local) != 0)
		return -1;
	record->year = (unsigned short)local.tm_year;
	record->month = (unsigned char)local.tm_mon;
	record->day = (unsigned char)local.tm_mday;
	record->weekDay = (unsigned char)local.tm_wday;
	record->hour = (unsigned char)local.tm_hour;
	record->minute = (unsigned char)local.tm_min;
	return 0;
}

// The weekday, hour and minute play no part: a day is its date.
int sameDay(const Record *a, const Record *b)
{
	return a->year == b->year && a->month == b->month && a->day == b->day;
}

// Positions stream at slot of a record file with this base.
static int seekSlot(FILE *stream, int base, int slot)
{
	long long offset = (long long)base + (long long)slot * RECORD_SIZE;
	if (offset < 0 || offset > LONG_MAX)
		return -1;
	return fseek(stream, (long)offset, SEEK_SET) == 0 ? 0 : -1;
}

// Reads the record at slot into record: 0, or -1 when the seek fails or
// fewer than 710 bytes follow, in which case record is left as it was.
int readRecord(FILE *stream, int base, int slot, Record *record)
{
	unsigned char bytes[RECORD_SIZE];
	if (seekSlot(stream, base, slot) != 0)
		return -1;
	if (fread(bytes, 1, RECORD_SIZE, stream) != RECORD_SIZE)
		return -1;
	bytesToRecord(bytes, record);
	return 0;
}

// Reads the record forms of count slots from where stream stands, which is
// the start of a slot (a stream just opened stands at slot 0 of a table),
// into bytes in one read and without a seek, which the runtime would make
// a system call of even where the stream stands already. Returns how many
// were read whole: count, fewer when the file ends or a read fails before.
int readRecordFormsHere(FILE *stream, int count, unsigned char *bytes)
{
	if (count <= 0)
		return 0;
	return (int)(fread(bytes, 1, (size_t)count * RECORD_SIZE, stream) / RECORD_SIZE);
}

// Reads the record forms of count slots from slot on into bytes in one read
// as readRecordFormsHere, after a seek to slot: 0 when the seek fails. The
// caller decodes them with bytesToRecord.
int readRecordForms(FILE *stream, int base, int slot, int count, unsigned char *bytes)
{
	if (count <= 0 || seekSlot(stream, base, slot) != 0)
		return 0;
	return readRecordFormsHere(stream, count, bytes);
}

// Writes record at slot: 0, or -1 when the seek fails or the stream takes
// fewer than 710 bytes. The bytes pass through the stream's buffer.
int writeRecord(FILE *stream, int base, int slot, const Record *record)
{
	unsigned char bytes[RECORD_SIZE];
	if (seekSlot(stream, base, slot) != 0)
		return -1;
	recordToBytes(record, bytes);
	return fwrite(bytes, 1, RECORD_SIZE, stream) == RECORD_SIZE ? 0 : -1;
}
