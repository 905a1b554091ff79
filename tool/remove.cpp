// remove: takes chosen games out of the all-time table, the today table and
// the last-winners rings, under the data-directory lock. A best slot that
// loses its game takes the best game of its levelTag left in its level's
// ring (of today, for the today table), by the registration's own rule, or
// becomes empty when there is none; a ring closes up, keeping the
// newest-first order of the others.
#include <cstring>
#include <string>

#include "text.h"
#include "output.h"
#include "snapshot.h"
#include "dump.h"
#include "remove.h"
#include "platform/platform.h"
#include "owner.h"
#include "rewrite.h"

// What the operator chose; -1 (or NULL) where an option was not given. A
// game must match every option given. --slot names one slot of the list;
// in the best tables its copies, byte for byte, go with it, while a copy in
// another ring slot (a client's retry within the minute) is a game of its
// own and stays.
struct Choice {
	int level = -1;
	int slot = -1;
	const char *name = NULL;
	long scoreBelow = -1;
	std::string slotGame; // the record form at --slot, which its copies share
};

// The value of option: a plain decimal number from low to high.
static long numberValue(const char *option, const char *text, long low, long high)
{
	if (*text == '\0' || strspn(text, "0123456789") != strlen(text) || strlen(text) > 9)
		fail("%s takes a plain decimal number, not %s", option, quoted(text).c_str());
	long value = toInt(text);
	if (value < low || value > high)
		fail("%s must be %ld to %ld, not %s", option, low, high, text);
	return value;
}

// True when record is a game that choice takes.
static bool chosen(const Choice &choice, const Record *record)
{
	if (record->levelTag == EMPTY_LEVEL_TAG)
		return false;
	if (choice.level >= 0 && (record->levelTag & 3) != choice.level)
		return false;
	if (choice.name != NULL && strcmp(record->name, choice.name) != 0)
		return false;
	if (choice.scoreBelow >= 0 && record->score >= choice.scoreBelow)
		return false;
	return choice.slot < 0 || recordBytes(record) == choice.slotGame;
}

// True when the list slot holds a game that choice takes.
static bool chosenInRing(const Choice &choice, int slot)
{
	return (choice.slot < 0 || slot == choice.slot) && chosen(choice, &list.slots[slot]);
}

// One line of the list of games that go: the file, the place and the record.
static void listGame(std::string &out, const char *file, const std::string &place, const Record *record)
{
	appendf(out, "%-14s %-26s ", file, place.c_str());
	out += recordRow(record);
}

// Ends the tool when a file that remove would rewrite is damaged in a way
// that leaves its games in doubt: a table of the wrong length or a position
// byte out of range.
static void requireWhole(const std::string &dir)
{
	for (const BestTable &table : bestTables)
		if (table.present && table.size != BEST_TABLE_SIZE)
			fail("%s is %lld bytes, not %d: run fennor-tool repair %s first; nothing changed", table.name,
			     table.size, (int)BEST_TABLE_SIZE, dir.c_str());
	if (!list.present)
		return;
	if (list.size != LIST_SIZE)
		fail("%s is %lld bytes, not %d: run fennor-tool repair %s first; nothing changed", LIST_NAME, list.size,
		     (int)LIST_SIZE, dir.c_str());
	for (int level = 0; level < LEVELS; level++)
		if (list.positions[level] >= RING_SIZE)
			fail("%s: position byte %d is %d: run fennor-tool repair %s first; nothing changed", LIST_NAME, level,
			     list.positions[level], dir.c_str());
}

// The list slot of the game that takes the best slot of levelTag once the
// games marked in drop have left its level's ring, or -1 for none: the
// ring's games of that levelTag (of the day of today, when it is given) go
// through the best-update rule in the order they were registered, oldest
// first, so the lower score wins and of equal scores the earlier game.
static int refill(int levelTag, const int drop[RING_SIZE], const Record *today)
{
	if (!list.present)
		return -1;
	int level = levelTag & 3, positions[RING_SIZE], walk = ringWalk(level, positions), best = -1;
	for (int i = walk - 1; i >= 0; i--) {
		int slot = listSlot(level, positions[i]);
		const Record *game = &list.slots[slot];
		if (drop[positions[i]] || game->levelTag != levelTag || (today != NULL && !sameDay(game, today)))
			continue;
		if (best < 0 || list.slots[best].score > game->score)
			best = slot;
	}
	return best;
}

// What takes each best slot marked in bestDrop (the all-time table's, then
// the today table's) once the games marked in ringDrop are gone, into
// refills: a game of the ring, or empty, stamped today. Adds a line for each
// to out.
static void chooseRefills(const int bestDrop[2][BEST_SLOTS], const int ringDrop[LEVELS][RING_SIZE],
			  const Record *empty, Record refills[2][BEST_SLOTS], std::string &out)
{
	for (int t = 0; t < 2; t++)
		for (int slot = 0; slot < BEST_SLOTS; slot++) {
			if (!bestDrop[t][slot])
				continue;
			const char *name = bestTables[t].name;
			int isToday = strcmp(name, TODAY_TABLE_NAME) == 0, from = refill(slot, ringDrop[slot & 3], isToday ? empty : NULL);
			refills[t][slot] = from >= 0 ? list.slots[from] : *empty;
			if (from >= 0)
				listGame(out, name, "slot " + std::to_string(slot) + " takes slot " + std::to_string(from), &list.slots[from]);
			else
				appendf(out, "%-14s slot %d becomes empty: no game of levelTag %d%s is left in the ring of level %d\n",
					name, slot, slot, isToday ? " of today" : "", slot & 3);
		}
}

const char REMOVE_USAGE[] =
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
	"\n";

int removeGames(int count, char **words)
{
	Choice choice;
	const char *dir = NULL;
	int dryRun = 0, given = 0;
	for (int i = 0; i < count; i++) {
		const char *word = words[i];
		if (strcmp(word, "--dry-run") == 0) {
			dryRun = 1;
			continue;
		}
		if (strncmp(word, "--", 2) != 0) {
			if (dir != NULL)
				fail("remove takes one data directory");
			dir = word;
			continue;
		}
		const char *const options[] = { "--level", "--slot", "--name", "--score-below" };
		int option = 0;
		while (option < 4 && strcmp(word, options[option]) != 0)
			option++;
		if (option == 4)
			fail("remove has no option %s (see fennor-tool --help)", quoted(word).c_str());
		if (given & 1 << option)
			fail("%s is given twice", word);
		if (i + 1 == count)
			fail("%s needs a value", word);
		given |= 1 << option;
		const char *value = words[++i];
		if (option == 0)
			choice.level = (int)numberValue(word, value, 0, LEVELS - 1);
		else if (option == 1)
			choice.slot = (int)numberValue(word, value, 0, LIST_SLOTS - 1);
		else if (option == 2)
			choice.name = value;
		else
			choice.scoreBelow = numberValue(word, value, 0, 65536);
	}
	if (dir == NULL)
		fail("remove needs a data directory, such as data/");
	if (given == 0)
		fail("remove needs --level, --slot, --name or --score-below to choose the games");
	if (choice.name != NULL && strlen(choice.name) > NAME_SIZE)
		fail("--name: no game has a name of more than %d bytes; nothing changed", (int)NAME_SIZE);

	enterDataDirectory(dir);
	requireDataDirectory(dir, 0);
	lockData(dir);
	loadFiles(dir);
	requireWhole(dir);
	if (choice.slot >= 0) {
		if (!list.present || list.slots[choice.slot].levelTag == EMPTY_LEVEL_TAG)
			fail("slot %d of %s holds no game; nothing changed", choice.slot, LIST_NAME);
		choice.slotGame = recordBytes(&list.slots[choice.slot]);
	}

	// What goes, in the order dump shows it.
	std::string gone;
	int games = 0;
	int bestDrop[2][BEST_SLOTS] = {};
	for (int t = 0; t < 2; t++) {
		const BestTable &table = bestTables[t];
		for (int slot = 0; table.present && slot < BEST_SLOTS; slot++)
			if (chosen(choice, &table.slots[slot])) {
				bestDrop[t][slot] = 1;
				listGame(gone, table.name, "slot " + std::to_string(slot), &table.slots[slot]);
				games++;
			}
	}
	int ringDrop[LEVELS][RING_SIZE] = {};
	for (int level = 0; list.present && level < LEVELS; level++) {
		int positions[RING_SIZE], walk = ringWalk(level, positions), walked[RING_SIZE] = {};
		for (int i = 0; i < walk; i++)
			walked[positions[i]] = 1;
		for (int pass = 0; pass < 2; pass++)
			for (int i = 0; i < (pass == 0 ? walk : RING_SIZE); i++) {
				int position = pass == 0 ? positions[i] : i;
				const Record *record = &list.slots[listSlot(level, position)];
				if ((pass == 1 && walked[position]) || !chosenInRing(choice, listSlot(level, position)))
					continue;
				ringDrop[level][position] = 1;
				std::string place = "slot " + std::to_string(listSlot(level, position)) + " (level " +
						    std::to_string(level) + " pos " + std::to_string(position) +
						    (pass == 0 ? ")" : ", not shown)");
				listGame(gone, LIST_NAME, place, record);
				games++;
			}
	}
	if (games == 0)
		fail("no game matches the options given; nothing changed");

	Record empty = emptyRecord();
	std::string out;
	appendf(out, "%-14s %-26s %s", "file", "place", RECORD_HEADING);
	out += gone;
	Record refills[2][BEST_SLOTS];
	chooseRefills(bestDrop, ringDrop, &empty, refills, out);
	if (dryRun) {
		appendf(out, "%d record%s would go; nothing changed (dry run)\n", games, games == 1 ? "" : "s");
		writeOut(out);
		unlockDataDirectory();
		return 0;
	}

	for (int t = 0; t < 2; t++) {
		int changed = 0;
		for (int slot = 0; slot < BEST_SLOTS; slot++)
			if (bestDrop[t][slot]) {
				bestTables[t].slots[slot] = refills[t][slot];
				changed = 1;
			}
		if (changed)
			replaceFile(dir + std::string(bestTables[t].name), bestTableBytes(&bestTables[t]));
	}
	std::string rings;
	int listChanged = 0;
	for (int level = 0; list.present && level < LEVELS; level++) {
		int before = list.positions[level];
		if (closeUpRing(level, ringDrop[level], NULL, &empty) == 0)
			continue;
		listChanged = 1;
		if (list.positions[level] != before)
			appendf(rings, "%s: the ring of level %d closed up, position byte %d %d -> %d\n", LIST_NAME, level,
				level, before, list.positions[level]);
	}
	if (listChanged)
		replaceFile(dir + std::string(LIST_NAME), listBytes());
	syncDirectory(directoryOf(dir).c_str());
	unlockDataDirectory();
	appendf(out, "%s%d record%s removed\n", rings.c_str(), games, games == 1 ? "" : "s");
	writeOut(out);
	return 0;
}
