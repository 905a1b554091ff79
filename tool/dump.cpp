// dump: the files of a data directory, read under the lock, shown slot by
// slot as the pages number and walk them: the best slots as the best
// aliases number them, each ring newest first from its position byte, the
// counter as the program converts it.
#include "dump.h"

#include <cstring>

#include "dataDirectory.h"
#include "output.h"
#include "owner.h"
#include "snapshot.h"

// Renders the contents of one data directory either as a readable table or as a single JSON
// object. dump parses its arguments, calls enterDataDirectory and loadDataDirectory, and then
// hands over to dumpText or dumpJson. These two take only the directory's name as an argument and
// read the data from the shared bestTables, list and counter, so they must run after the load.
// Both show the best tables, then the rings, then the counter, and both build the whole text in
// memory before dump writes it once.
const char RECORD_HEADING[] = "levelTag level tag score date       time  wd name, message\n";

// One row of the readable table for record: its fields, the date as pages
// show it (year + 1900, month + 1), the texts quoted.
std::string recordRow(const Record *record)
{
	// levelTag packs the level in its low two bits and the tag above them: 6 is level 2, tag 1. An
	// empty record still gets its date columns, but no name or message.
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
	// Unlike recordRow, this writes year and month as stored: year 124, month 0 stays so here,
	// where the table shows 2024-01.
	std::string out;
	appendf(out, "{\"slot\":%d,", slot);
	// 0 is a valid ring position, so only a negative one means that there is none.
	if (position >= 0)
		appendf(out, "\"position\":%d,", position);
	// Splitting the empty levelTag 255 would give level 3 and tag 63, which look like real values;
	// null keeps a reader from taking them for a game.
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
			// A file may end inside the table, so each slot has its own readable flag, and a short
			// file still shows the slots it holds.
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
			// This test must come before ringWalk, which starts at the position byte. A byte of
			// 100 or more costs only its own level; the loop goes on with the next.
			if (list.positions[level] >= RING_SIZE) {
				out += "out of range 0-99, the pages cannot show this ring\n";
				continue;
			}
			// The buffer has room for a full ring. ringWalk stores the positions newest first and
			// returns how many it stored, so entries from count on are not set.
			int positions[RING_SIZE], count = ringWalk(level, positions);
			if (count == 0) {
				out += "no records\n";
				continue;
			}
			appendf(out, "%d record%s, newest first\n    pos slot %s", count, count == 1 ? "" : "s",
				RECORD_HEADING);
			for (int i = 0; i < count; i++) {
				// A ring position counts within one level, while slots holds the records of all
				// levels; listSlot turns the pair into that index. The row prints both, and this
				// slot number is the index itself, not raised by one as in the best tables.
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
	// Only the lines that are there are printed, each as converted, with no offset added to the
	// year or month.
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
				// A null holds the place of an unreadable slot, so the element at index i is slot
				// i + 1 in a short file too.
				out += table.readable[slot] ? recordJson(&table.slots[slot], aliasSlot(slot), -1) : "null";
			}
			out += "]";
		}
		// Closes the table's object for an absent file as well, which then holds only "present".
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
				// The comma depends on the level number and not on what the previous level wrote,
				// so the early continue below cannot upset it.
				appendf(out, "%s{\"level\":%d,\"position\":%d,\"records\":", level > 0 ? "," : "",
					level, list.positions[level]);
				if (list.positions[level] >= RING_SIZE) {
					// null tells a ring that cannot be walked from an empty one, which gives [].
					// The brace closes this level's object, since continue skips the usual ending.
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
		// Unlike the table, this runs over all eight lines, so every key is present and a missing
		// line reads null.
		for (int line = 0; line < COUNTER_LINES; line++) {
			if (line < counter.lines)
				appendf(out, ",\"%s\":%d", COUNTER_KEYS[line], counterValue(line));
			else
				appendf(out, ",\"%s\":null", COUNTER_KEYS[line]);
		}
	}
	// The first brace closes the counter, the second the whole object.
	return out + "}}\n";
}

const char DUMP_USAGE[] =
	"fennor-tool dump DATADIR [--json]\n"
	"    Shows, read under the data-directory lock, both best tables slot by\n"
	"    slot (numbered 1 to 8 as the best aliases number them, the slot of\n"
	"    levelTag k being k + 1), each level's last winners newest first\n"
	"    (walking back from the level's position byte to the first empty\n"
	"    record, as the pages do) and the play counter. DATADIR is the data\n"
	"    directory as the program takes it, ending in '/' (see below). A\n"
	"    missing file is shown as absent. With --json the output is one JSON\n"
	"    object, described below.\n"
	"\n";

// These keys are a contract with whoever parses the output: a change in recordJson or dumpJson
// must be made here too.
const char DUMP_JSON_USAGE[] =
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

// dump DATADIR [--json], in either order.
int dump(int count, char **words)
{
	const char *dir = NULL;
	int json = 0;
	for (int i = 0; i < count; i++) {
		// The checks rely on fail ending the tool. A word starting with "--" is never taken as the
		// directory, while one with a single dash is.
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
	// This comes before the load because a run by root must take on the directory owner's rights
	// before anything in it is opened.
	enterDataDirectory(dir);
	loadDataDirectory(dir, false);
	writeOut(json ? dumpJson(dir) : dumpText(dir));
	return 0;
}
