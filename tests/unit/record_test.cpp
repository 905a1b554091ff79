// The record form and the slots of a record file.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "recordFile.h"

namespace {

// Multiplying by 7, which shares no factor with 256, makes the pattern pass through all 256 byte
// values before it repeats. Where it would give zero, a 1 stands instead: at i = 219, 219 * 7 + 3
// = 1536 = 6 * 256. Without that swap a text would end early when decoded, and the bytes behind
// its end could not be compared through strlen.
std::string formWithAllBytes()
{
	std::string form;
	for (int i = 0; i < RECORD_SIZE; i++)
		form += (char)((i * 7 + 3) % 256 == 0 ? 1 : (i * 7 + 3) % 256);
	return form;
}

TEST(RecordForm, DecodesLowByteFirst)
{
	// The level tag is byte 0, the score bytes 1 and 2 (0x2C + 0x01 * 256 = 300), the year bytes 3
	// and 4, then five single bytes from month to minute. The name starts at 10 and the message at
	// 210; the rest of the array is zero, which ends both texts.
	unsigned char form[RECORD_SIZE] = { 5, 0x2C, 0x01, 0x7D, 0x00, 4, 17, 6, 9, 5 };
	memcpy(form + 10, "Ann", 3);
	memcpy(form + 210, "hi", 2);
	Record record;
	bytesToRecord(form, &record);
	EXPECT_EQ(record.levelTag, 5);
	EXPECT_EQ(record.score, 300);
	EXPECT_EQ(record.year, 125);
	EXPECT_EQ(record.month, 4);
	EXPECT_EQ(record.day, 17);
	EXPECT_EQ(record.weekDay, 6);
	EXPECT_EQ(record.hour, 9);
	EXPECT_EQ(record.minute, 5);
	EXPECT_STREQ(record.name, "Ann");
	EXPECT_STREQ(record.message, "hi");

	// Values that need both bytes: 65535 is the largest score two bytes hold, and 381 is 0x017D,
	// so a lost high byte would show in again[4].
	record.score = 65535;
	record.year = 256 + 125;
	unsigned char again[RECORD_SIZE];
	recordToBytes(&record, again);
	EXPECT_EQ(again[1], 0xFF);
	EXPECT_EQ(again[2], 0xFF);
	EXPECT_EQ(again[3], 0x7D);
	EXPECT_EQ(again[4], 0x01);
}

TEST(RecordForm, EncodingReproducesTheForm)
{
	std::string form = formWithAllBytes(); // no zero byte in name or message
	Record record;
	bytesToRecord((const unsigned char *)form.data(), &record);
	// Both texts fill their fields, so these lengths hold only if decoding puts a zero byte right
	// behind the last one.
	EXPECT_EQ(strlen(record.name), (size_t)NAME_SIZE);
	EXPECT_EQ(strlen(record.message), (size_t)MESSAGE_SIZE);
	unsigned char again[RECORD_SIZE];
	recordToBytes(&record, again);
	EXPECT_EQ(std::string((const char *)again, RECORD_SIZE), form);
}

// The short form keeps what a page shows: the number fields, and the name
// and the message up to their first zero byte, whole where they have none.
TEST(RecordForm, ShortFormKeepsWhatAPageShows)
{
	struct Case {
		const char *label;
		std::string name, message;
	};
	const Case cases[] = {
		{ "empty texts", "", "" },
		{ "short texts", "Ann", "hi there" },
		{ "texts without a zero byte", std::string(NAME_SIZE, 'n'), std::string(MESSAGE_SIZE, 'm') },
		{ "bytes behind a zero byte", std::string("Bo\0behind", 9), std::string("ok\0\1\2\3", 6) },
		{ "a name without a zero byte, an empty message", std::string(NAME_SIZE, '\xe9'), "" },
	};
	for (const Case &c : cases) {
		// Only the number fields come from the pattern; each case then supplies its own texts,
		// padded with zero bytes to the full field width.
		std::string form = formWithAllBytes().substr(0, NAME_OFFSET);
		form += c.name + std::string(NAME_SIZE - c.name.size(), '\0');
		form += c.message + std::string(MESSAGE_SIZE - c.message.size(), '\0');
		Record full, shortened;
		bytesToRecord((const unsigned char *)form.data(), &full);
		// One byte more than the longest short form, all filled with 0x55, so that a write past
		// the returned length shows.
		unsigned char shortForm[SHORT_FORM_SIZE + 1];
		memset(shortForm, 0x55, sizeof shortForm);
		size_t length = shortenForm((const unsigned char *)form.data(), shortForm);
		// Each text costs its length and its own zero byte: "Ann" and "hi there" take 4 + 9 bytes
		// behind the number fields.
		EXPECT_EQ(length, NAME_OFFSET + strlen(full.name) + 1 + strlen(full.message) + 1) << c.label;
		EXPECT_LE(length, (size_t)SHORT_FORM_SIZE) << c.label;
		EXPECT_EQ(shortForm[length], 0x55) << c.label;
		shortFormToRecord(shortForm, &shortened);
		EXPECT_EQ(shortened.levelTag, full.levelTag) << c.label;
		EXPECT_EQ(shortened.score, full.score) << c.label;
		EXPECT_EQ(shortened.year, full.year) << c.label;
		EXPECT_EQ(shortened.month, full.month) << c.label;
		EXPECT_EQ(shortened.day, full.day) << c.label;
		EXPECT_EQ(shortened.weekDay, full.weekDay) << c.label;
		EXPECT_EQ(shortened.hour, full.hour) << c.label;
		EXPECT_EQ(shortened.minute, full.minute) << c.label;
		EXPECT_STREQ(shortened.name, full.name) << c.label;
		EXPECT_STREQ(shortened.message, full.message) << c.label;
	}
}

TEST(RecordFile, SlotsOutsideTheFileFail)
{
	FILE *file = tmpfile();
	ASSERT_NE(file, nullptr);
	std::string form = formWithAllBytes();
	for (int i = 0; i < 8; i++)
		fwrite(form.data(), 1, form.size(), file);
	Record record;
	memset(&record, 0, sizeof record);
	// A marker: a failed read must leave the caller's record as it was.
	record.levelTag = 42;
	for (int slot : { 8, 255, -1 }) {
		EXPECT_EQ(readRecord(file, 0, slot, &record), -1) << slot;
		EXPECT_EQ(record.levelTag, 42) << slot;
	}
	// Slot 7 ends exactly at the file's end, 8 * 710 = 5680 bytes; from base 1 it would end at
	// 5681.
	EXPECT_EQ(readRecord(file, 0, 7, &record), 0);
	// A last slot that ends one byte short cannot be read.
	EXPECT_EQ(readRecord(file, 1, 7, &record), -1);
	fclose(file);
}

TEST(RecordFile, RunsOfFormsStopAtTheFilesEnd)
{
	FILE *file = tmpfile();
	ASSERT_NE(file, nullptr);
	std::string form = formWithAllBytes();
	// Base 4, then slots 0 to 4 whole and 100 bytes of slot 5.
	fwrite("\1\2\3\4", 1, 4, file);
	for (int i = 0; i < 5; i++) {
		// Byte 20 lies in the name and tells the slots apart: slot 0 holds 'a', slot 4 holds 'e'.
		form[20] = (char)('a' + i);
		fwrite(form.data(), 1, form.size(), file);
	}
	fwrite(form.data(), 1, 100, file);
	// read counts whole slots only: four from slot 2 would reach slot 5, of which 100 bytes exist,
	// so three come back. A negative slot gives none.
	const struct {
		int slot, count, read;
	} cases[] = {
		{ 0, 5, 5 }, { 1, 3, 3 }, { 2, 4, 3 }, { 4, 2, 1 }, { 5, 1, 0 }, { 9, 3, 0 }, { -1, 2, 0 }, { 0, 0, 0 },
	};
	for (const auto &c : cases) {
		unsigned char forms[8 * RECORD_SIZE];
		memset(forms, 0, sizeof forms);
		EXPECT_EQ(readRecordForms(file, 4, c.slot, c.count, forms), c.read) << c.slot << " " << c.count;
		for (int i = 0; i < c.read; i++) {
			// The same slot read alone and encoded again must equal its part of the run, which
			// ties the two ways of reading together.
			Record alone;
			ASSERT_EQ(readRecord(file, 4, c.slot + i, &alone), 0);
			unsigned char again[RECORD_SIZE];
			recordToBytes(&alone, again);
			EXPECT_EQ(memcmp(forms + i * RECORD_SIZE, again, RECORD_SIZE), 0) << c.slot + i;
			EXPECT_EQ(forms[i * RECORD_SIZE + 20], 'a' + c.slot + i);
		}
	}
	fclose(file);
}

// A run read where the stream stands: from slot 0 of a stream at the file's
// start, from the slot after the last one read, and shorter at the end.
TEST(RecordFile, RunsOfFormsFromWhereTheStreamStands)
{
	FILE *file = tmpfile();
	ASSERT_NE(file, nullptr);
	std::string form = formWithAllBytes();
	for (int i = 0; i < 5; i++) {
		form[20] = (char)('a' + i);
		fwrite(form.data(), 1, form.size(), file);
	}
	fwrite(form.data(), 1, 100, file);
	// C requires a reposition between writing and reading one stream; this one also puts it at
	// slot 0.
	rewind(file);
	// The cases share the stream and depend on their order: first is the slot where the earlier
	// reads left it. After 2 + 0 + 2 slots it stands at 4, where a request for three finds one
	// whole slot.
	const struct {
		int count, read, first;
	} cases[] = { { 2, 2, 0 }, { 0, 0, 2 }, { 2, 2, 2 }, { 3, 1, 4 }, { 1, 0, 5 } };
	for (const auto &c : cases) {
		unsigned char forms[8 * RECORD_SIZE];
		memset(forms, 0, sizeof forms);
		EXPECT_EQ(readRecordFormsHere(file, c.count, forms), c.read) << c.first << " " << c.count;
		for (int i = 0; i < c.read; i++)
			EXPECT_EQ(forms[i * RECORD_SIZE + 20], 'a' + c.first + i) << c.first + i;
	}
	fclose(file);
}

TEST(RecordFile, WrittenSlotReadsBack)
{
	FILE *file = tmpfile();
	ASSERT_NE(file, nullptr);
	std::string form = formWithAllBytes();
	Record written, read;
	bytesToRecord((const unsigned char *)form.data(), &written);
	// The file is still empty, so this write starts beyond its end, at 4 + 3 * 710 = 2134.
	ASSERT_EQ(writeRecord(file, 4, 3, &written), 0);
	ASSERT_EQ(readRecord(file, 4, 3, &read), 0);
	unsigned char readForm[RECORD_SIZE];
	recordToBytes(&read, readForm);
	EXPECT_EQ(std::string((const char *)readForm, RECORD_SIZE), form);
	// Slot 3 at base 4 ends at 4 + 4 * 710; what lies before it is a hole.
	fseek(file, 0, SEEK_END);
	EXPECT_EQ(ftell(file), 4 + 4 * RECORD_SIZE);
	fclose(file);
}

TEST(RecordFile, TouchStampsTheLocalTimeOnly)
{
	std::string form = formWithAllBytes();
	Record record, original;
	bytesToRecord((const unsigned char *)form.data(), &record);
	original = record;
	time_t before = time(nullptr);
	touchRecord(&record);
	// Copied, because localtime returns a pointer to storage that later calls may overwrite. Its
	// year counts from 1900 and its month from 0, the form the record keeps.
	struct tm local = *localtime(&before);
	EXPECT_EQ(record.year, local.tm_year);
	EXPECT_EQ(record.month, local.tm_mon);
	EXPECT_EQ(record.day, local.tm_mday);
	EXPECT_EQ(record.weekDay, local.tm_wday);
	EXPECT_EQ(record.levelTag, original.levelTag);
	EXPECT_EQ(record.score, original.score);
	// memcmp over the whole arrays also covers bytes that a string comparison would not reach.
	EXPECT_EQ(memcmp(record.name, original.name, sizeof record.name), 0);
	EXPECT_EQ(memcmp(record.message, original.message, sizeof record.message), 0);
}

} // namespace
