// repair: makes every file that check finds damaged usable again, under the
// data-directory lock, keeping every record and every count that can be
// read, and says what it changed. The program itself never repairs a file,
// so a short table or a corrupt position byte fails every later request
// until this runs.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "output.h"
#include "snapshot.h"
#include "check.h"
#include "repair.h"
#include "platform/platform.h"
#include "owner.h"
#include "rewrite.h"

// What repair changed, one line each.
static std::string changes;

__attribute__((format(printf, 2, 3))) static void change(const char *file, const char *format, ...)
{
	char text[512];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(text, sizeof text, format, arguments);
	va_end(arguments);
	appendf(changes, "%s: %s\n", file, text);
}

// Sets value to the nearest of low and high when it lies outside them;
// returns 1 when it did.
template <typename T> static int clamp(T &value, int low, int high)
{
	int old = value;
	if (old >= low && old <= high)
		return 0;
	value = (T)(old < low ? low : high);
	return 1;
}

// Brings the date and time fields of record into range, each to its
// nearest bound, and notes it for where.
static int repairDate(const char *file, const std::string &where, Record *record)
{
	struct Field {
		const char *name;
		unsigned char *value;
		int low, high;
	} fields[] = { { "month", &record->month, 0, 11 },   { "day", &record->day, 1, 31 },
		       { "weekday", &record->weekDay, 0, 6 }, { "hour", &record->hour, 0, 23 },
		       { "minute", &record->minute, 0, 59 } };
	int changed = 0;
	for (Field &field : fields) {
		int old = *field.value;
		if (clamp(*field.value, field.low, field.high)) {
			change(file, "%s: %s %d set to %d", where.c_str(), field.name, old, *field.value);
			changed = 1;
		}
	}
	return changed;
}

// Notes the run of slots first to last that were completed with empty
// records.
static void noteCompleted(const char *file, long long size, int first, int last)
{
	if (first > last)
		return;
	if (first == last)
		change(file, "%lld bytes: slot %d completed with an empty record", size, first);
	else
		change(file, "%lld bytes: slots %d-%d completed with empty records", size, first, last);
}

// The slot of file at where that the end of the file runs through, read
// into record as far as its bytes go, the rest zero: kept when it holds a
// game whose number fields (levelTag, score, date and time) are whole, so
// that it ranks and shows as it did; a game cut inside them is lost, and
// said so. Returns 1 when record is kept.
static int keepCut(const char *file, const std::string &where, int bytes, const Record *record)
{
	if (record->levelTag == EMPTY_LEVEL_TAG)
		return 0;
	if (bytes < NAME_OFFSET) {
		change(file, "%s: cut after %d of its %d bytes, inside its score, date and time: its game (levelTag %d) "
			     "is lost, the slot is empty",
		       where.c_str(), bytes, (int)RECORD_SIZE, record->levelTag);
		return 0;
	}
	change(file, "%s: cut after %d of its %d bytes: its game %s kept, the rest zero", where.c_str(), bytes,
	       (int)RECORD_SIZE, quoted(record->name).c_str());
	return 1;
}

// The words for slot of the list in repair's notes.
static std::string listPlace(int slot)
{
	return "slot " + std::to_string(slot) + " (level " + std::to_string(slot / RING_SIZE) + ", position " +
	       std::to_string(slot % RING_SIZE) + ")";
}

// A best table: the missing slots empty, bytes after the last slot dropped,
// a game in another levelTag's slot moved to its own where it beats the
// holder, dates in range; a slot cut short keeps what keepCut keeps.
// Returns 1 when the table changed.
static int repairBest(BestTable *table, const Record *empty)
{
	if (!table->present)
		return 0;
	int changed = table->size != BEST_TABLE_SIZE;
	int first = BEST_SLOTS, cut = cutSlot(table->size, 0);
	for (int slot = 0; slot < BEST_SLOTS; slot++)
		if (!table->readable[slot] &&
		    !(slot == cut && keepCut(table->name, "slot " + std::to_string(slot), table->cutBytes, &table->slots[slot]))) {
			table->slots[slot] = *empty;
			first = first < slot ? first : slot;
		}
	noteCompleted(table->name, table->size, first, BEST_SLOTS - 1);
	if (table->size > BEST_TABLE_SIZE)
		change(table->name, "%lld bytes: the %lld after slot 7 dropped", table->size, table->size - BEST_TABLE_SIZE);

	for (int slot = 0; slot < BEST_SLOTS; slot++)
		changed |= repairDate(table->name, "slot " + std::to_string(slot), &table->slots[slot]);

	Record misplaced[BEST_SLOTS];
	int from[BEST_SLOTS], count = 0;
	for (int slot = 0; slot < BEST_SLOTS; slot++) {
		int levelTag = table->slots[slot].levelTag;
		if (levelTag != slot && levelTag != EMPTY_LEVEL_TAG) {
			misplaced[count] = table->slots[slot];
			from[count++] = slot;
			table->slots[slot] = *empty;
			changed = 1;
		}
	}
	// The best-update rule decides whether a misplaced game takes its own
	// slot; on equal scores the holder stays.
	for (int i = 0; i < count; i++) {
		int own = misplaced[i].levelTag;
		if (own >= BEST_SLOTS) {
			change(table->name, "slot %d held levelTag %d, which has no slot: dropped, the slot is empty", from[i], own);
			continue;
		}
		Record *holder = &table->slots[own];
		if (holder->levelTag == EMPTY_LEVEL_TAG || holder->score > misplaced[i].score) {
			*holder = misplaced[i];
			change(table->name, "slot %d held levelTag %d: moved to slot %d, slot %d is empty", from[i], own, own,
			       from[i]);
		} else {
			change(table->name, "slot %d held levelTag %d: dropped, slot %d holds a score as good, slot %d is empty",
			       from[i], own, own, from[i]);
		}
	}
	return changed;
}

// The ordering key of the date and time of record.
static long long stamp(const Record *record)
{
	return ((((long long)record->year * 12 + record->month) * 31 + record->day) * 24 + record->hour) * 60 +
	       record->minute;
}

// The position of the newest game of level's ring, skipping those marked in
// skip, or -1 when the ring holds none. Of games of the same minute the one
// that ends their run, going forward round the ring, is the newest.
static int newestPosition(int level, const int skip[RING_SIZE])
{
	const Record *ring = &list.slots[listSlot(level, 0)];
	auto game = [&](int position) { return !skip[position] && ring[position].levelTag != EMPTY_LEVEL_TAG; };
	int best = -1;
	for (int position = 0; position < RING_SIZE; position++)
		if (game(position) && (best < 0 || stamp(&ring[position]) > stamp(&ring[best])))
			best = position;
	if (best < 0)
		return -1;
	for (int step = 0; step < RING_SIZE - 1; step++) {
		int next = nextRingPosition(best);
		if (!game(next) || stamp(&ring[next]) != stamp(&ring[best]))
			break;
		best = next;
	}
	return best;
}

// True when the walk back from level's position byte, stepping over the
// holes, meets a game of the ring before an empty record; a stranger is none.
static int walkFindsGame(int level, const int stranger[RING_SIZE], const int holes[RING_SIZE])
{
	const Record *ring = &list.slots[listSlot(level, 0)];
	for (int back = 0; back < RING_SIZE; back++) {
		int position = (list.positions[level] - back + RING_SIZE) % RING_SIZE;
		if (holes[position] || stranger[position])
			continue;
		return ring[position].levelTag != EMPTY_LEVEL_TAG;
	}
	return 0;
}

// The list: missing slots empty, bytes after the last slot dropped, dates in
// range, each position byte out of range set to the newest game of its ring,
// and a game of another level or tag taken out of a ring, which closes up.
// A list cut short keeps what keepCut keeps of the slot the cut runs
// through, and each ring it cut closes up over the records it lost (the
// holes), so that the walk from the position byte, which the pages take,
// shows every game left: the walk back from the position byte finds the
// newest, and where it meets none before an empty record the newest by date
// and time takes the position byte first. Returns 1 when the list changed.
static int repairList(const Record *empty)
{
	if (!list.present)
		return 0;
	int changed = list.size != LIST_SIZE;
	if (!list.hasPositions) {
		memset(list.positions, RING_SIZE, sizeof list.positions);
		change(LIST_NAME, "%lld bytes: the position bytes completed", list.size);
	}
	int first = LIST_SLOTS, cut = cutSlot(list.size, LIST_BASE);
	int holes[LIST_SLOTS] = {};
	for (int slot = 0; slot < LIST_SLOTS; slot++)
		if (!list.readable[slot]) {
			if (!(slot == cut && keepCut(LIST_NAME, listPlace(slot), list.cutBytes, &list.slots[slot]))) {
				list.slots[slot] = *empty;
				first = first < slot ? first : slot;
				holes[slot] = 1;
			}
			list.readable[slot] = 1;
		}
	noteCompleted(LIST_NAME, list.size, first, LIST_SLOTS - 1);
	if (list.size > LIST_SIZE)
		change(LIST_NAME, "%lld bytes: the %lld after slot 399 dropped", list.size, list.size - LIST_SIZE);

	for (int slot = 0; slot < LIST_SLOTS; slot++)
		changed |= repairDate(LIST_NAME, listPlace(slot), &list.slots[slot]);

	for (int level = 0; level < LEVELS; level++) {
		int stranger[RING_SIZE] = {}, strangers = 0;
		for (int position = 0; position < RING_SIZE; position++) {
			int levelTag = list.slots[listSlot(level, position)].levelTag;
			if (levelTag != EMPTY_LEVEL_TAG && (levelTag >= 2 * LEVELS || (levelTag & 3) != level)) {
				stranger[position] = 1;
				strangers++;
			}
		}
		const int *ringHoles = &holes[listSlot(level, 0)];
		int holed = 0;
		for (int position = 0; position < RING_SIZE; position++)
			holed |= ringHoles[position];
		int old = list.positions[level], newest = newestPosition(level, stranger);
		if (old >= RING_SIZE) {
			list.positions[level] = (unsigned char)(newest < 0 ? 0 : newest);
			if (list.hasPositions)
				change(LIST_NAME, "position byte %d was %d, set to %d", level, old, list.positions[level]);
			changed = 1;
		} else if (holed && newest >= 0 && !walkFindsGame(level, stranger, ringHoles)) {
			list.positions[level] = (unsigned char)newest;
			change(LIST_NAME, "position byte %d was %d, with no game on its walk: set to %d, the newest game left",
			       level, old, list.positions[level]);
		}
		if (strangers == 0 && !holed)
			continue;
		for (int position = 0; position < RING_SIZE; position++)
			if (stranger[position])
				change(LIST_NAME, "%s held levelTag %d: taken out of the ring", listPlace(listSlot(level, position)).c_str(),
				       list.slots[listSlot(level, position)].levelTag);
		int before = list.positions[level];
		if (closeUpRing(level, stranger, ringHoles, empty) == 0 && list.positions[level] == before && strangers == 0)
			continue;
		if (list.positions[level] != before)
			change(LIST_NAME, "the ring of level %d closed up, position byte %d %d -> %d", level, level, before,
			       list.positions[level]);
		changed = 1;
	}
	return changed;
}

// The counter: each of the eight lines the number the program reads from it
// (0 for a line without digits or a missing one), written as the program
// writes it, and the counts and the date of the last counted play in range.
// Fills values and returns 1 when the file must be rewritten.
static int repairCounter(int values[COUNTER_LINES])
{
	if (!counter.present)
		return 0;
	int changed = 0;
	for (int line = 0; line < COUNTER_LINES; line++) {
		values[line] = line < counter.lines ? counterValue(line) : 0;
		char written[16];
		snprintf(written, sizeof written, "%d", values[line]);
		if (line >= counter.lines) {
			change(COUNTER_NAME, "line %d (%s) was missing, set to 0", line + 1, COUNTER_KEYS[line]);
			changed = 1;
		} else if (counter.text[line] != written) {
			change(COUNTER_NAME, "line %d (%s) %s written as %s", line + 1, COUNTER_KEYS[line],
			       quoted(counter.text[line].substr(0, 40).c_str()).c_str(), written);
			changed = 1;
		} else if (!counter.endsInLineFeed[line]) {
			change(COUNTER_NAME, "line %d (%s) given its line feed", line + 1, COUNTER_KEYS[line]);
			changed = 1;
		}
	}
	int &total = values[0], &today = values[1];
	struct Bound {
		int line, low, high;
	} bounds[] = { { 0, 0, 2147483647 }, { 1, 0, 2147483647 }, { 2, 0, 2147483647 }, { 3, 0, 11 },
		       { 5, 0, 23 },         { 6, 0, 59 },         { 7, 0, 6 } };
	for (const Bound &bound : bounds) {
		int old = values[bound.line];
		if (clamp(values[bound.line], bound.low, bound.high)) {
			change(COUNTER_NAME, "%s %d set to %d", COUNTER_KEYS[bound.line], old, values[bound.line]);
			changed = 1;
		}
	}
	if (today > total) {
		change(COUNTER_NAME, "today %d exceeded the total, set to %d", today, total);
		today = total;
		changed = 1;
	}
	// A file that was never counted holds day 0 among its zeros.
	int neverCounted = 1;
	for (int line = 2; line < COUNTER_LINES; line++)
		neverCounted = neverCounted && values[line] == 0;
	int old = values[4];
	if (clamp(values[4], neverCounted ? 0 : 1, 31)) {
		change(COUNTER_NAME, "day %d set to %d", old, values[4]);
		changed = 1;
	}
	return changed;
}

const char REPAIR_USAGE[] =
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
	"\n";

int repair(int count, char **words)
{
	if (count != 1 || strncmp(words[0], "--", 2) == 0)
		fail("repair takes one data directory, such as data/");
	std::string dir = words[0];
	enterDataDirectory(dir);
	requireDataDirectory(dir, 0);
	lockData(dir);
	loadFiles(dir);
	if (findDamage().empty()) {
		unlockDataDirectory();
		writeOut("nothing to repair: check finds no damage\n");
		return 0;
	}

	Record empty = emptyRecord();
	int bestChanged[2] = { repairBest(&bestTables[0], &empty), repairBest(&bestTables[1], &empty) };
	int listChanged = repairList(&empty);
	int values[COUNTER_LINES];
	int counterChanged = repairCounter(values);

	for (int t = 0; t < 2; t++)
		if (bestChanged[t])
			replaceFile(dir + bestTables[t].name, bestTableBytes(&bestTables[t]));
	if (listChanged)
		replaceFile(dir + LIST_NAME, listBytes());
	if (counterChanged) {
		std::string text;
		for (int line = 0; line < COUNTER_LINES; line++)
			appendf(text, "%d\n", values[line]);
		replaceFile(dir + COUNTER_NAME, text);
	}
	syncDirectory(directoryOf(dir).c_str());

	loadFiles(dir);
	std::string left = findDamage();
	unlockDataDirectory();
	if (!left.empty()) {
		writeOut(changes + "still damaged after the repair:\n" + left);
		return EXIT_FINDINGS;
	}
	writeOut(changes + "check: ok\n");
	return 0;
}
