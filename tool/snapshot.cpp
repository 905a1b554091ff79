// The data directory as the tool reads it: the program's lock taken the
// tool's way (no link followed, the reason of a refusal named), and the
// score tables and the counter read slot by slot and line by line as the
// program reads them, so that every command judges the bytes the pages see.
#include "snapshot.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "text.h"
#include "textLine.h"
#include "output.h"
#include "owner.h"

BestTable bestTables[2] = { { BEST_TABLE_NAME, "theBest", 0, 0, {}, {}, 0 },
			   { TODAY_TABLE_NAME, "bestToday", 0, 0, {}, {}, 0 } };

ListFile list;
CounterFile counter;

const char *const COUNTER_KEYS[COUNTER_LINES] = { "total", "today", "year", "month",
							 "day", "hour", "minute", "weekDay" };

// While check reads a data directory, a data file that is a link is one
// of its findings rather than the end of the tool; the names of those met.
static bool namingLinks = false;
static std::vector<std::string> linkedFiles;

// Opens the file name of the data directory dir for reading and sets size
// to its length: NULL when it does not exist. O_NOFOLLOW: a link there is
// never followed; O_NONBLOCK: a named pipe cannot hold the open. A file that
// is there but cannot be opened, is a link or is no regular file ends the
// tool.
FILE *openData(const std::string &dir, const char *name, long long *size)
{
	std::string path = dir + name;
	int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	struct stat status;
	if (fd < 0) {
		int error = errno;
		if (error == ENOENT)
			return NULL;
		if (error == ELOOP && lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
			if (namingLinks) {
				linkedFiles.push_back(name);
				return NULL;
			}
			failLinked(path, "nothing changed");
		}
		if (error == EACCES)
			fail("%s may not open %s: %s", currentUser().c_str(), quoted(path.c_str()).c_str(), strerror(error));
		fail("cannot open %s: %s", quoted(path.c_str()).c_str(), strerror(error));
	}
	FILE *file = fdopen(fd, "rb");
	if (file == NULL)
		fail("cannot open %s: %s", quoted(path.c_str()).c_str(), strerror(errno));
	if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode))
		fail("%s is not a regular file", quoted(path.c_str()).c_str());
	*size = (long long)status.st_size;
	return file;
}

// Ends the tool when reading file has failed; a short read is no failure.
void checkRead(FILE *file, const std::string &dir, const char *name)
{
	if (ferror(file))
		fail("cannot read %s: %s", quoted((dir + name).c_str()).c_str(), strerror(errno));
}

int cutSlot(long long size, int base)
{
	if (size <= base || (size - base) % RECORD_SIZE == 0)
		return -1;
	return (int)((size - base) / RECORD_SIZE);
}

// Reads the bytes that a file of size bytes holds of the slot it ends inside
// into that slot of slots (count of them from base), the rest zero; returns
// how many, 0 when it ends at a slot's edge or after the last slot.
static int readCut(FILE *file, int base, long long size, int count, Record slots[])
{
	int slot = cutSlot(size, base);
	if (slot < 0 || slot >= count)
		return 0;
	unsigned char form[RECORD_SIZE] = {};
	size_t bytes = (size_t)((size - base) % RECORD_SIZE);
	if (fseek(file, base + (long)slot * RECORD_SIZE, SEEK_SET) != 0 || fread(form, 1, bytes, file) != bytes)
		return 0;
	bytesToRecord(form, &slots[slot]);
	return (int)bytes;
}

// Reads the count slots from base of a record file of size bytes into
// slots, marking those read whole in readable; returns the bytes that it
// holds of the slot its end runs through (readCut).
static int readSlots(FILE *file, int base, long long size, int count, int readable[], Record slots[])
{
	for (int slot = 0; slot < count; slot++)
		readable[slot] = readRecord(file, base, slot, &slots[slot]) == 0;
	return readCut(file, base, size, count, slots);
}

// Reads the slots of one best table.
static void loadBest(const std::string &dir, BestTable *table)
{
	FILE *file = openData(dir, table->name, &table->size);
	table->present = file != NULL;
	if (file == NULL)
		return;
	table->cutBytes = readSlots(file, 0, table->size, BEST_SLOTS, table->readable, table->slots);
	checkRead(file, dir, table->name);
	fclose(file);
}

// Reads the position bytes and the 400 slots of the list.
static void loadList(const std::string &dir)
{
	FILE *file = openData(dir, LIST_NAME, &list.size);
	list.present = file != NULL;
	if (file == NULL)
		return;
	list.hasPositions = fread(list.positions, 1, LEVELS, file) == LEVELS;
	list.cutBytes = readSlots(file, LIST_BASE, list.size, LIST_SLOTS, list.readable, list.slots);
	checkRead(file, dir, LIST_NAME);
	fclose(file);
}

// Reads the counter's first eight lines the way the program's line reader
// does (textLine.h): fgets takes a piece, whose text ends before its zero
// byte and its line feed.
static void loadCounter(const std::string &dir)
{
	FILE *file = openData(dir, COUNTER_NAME, &counter.size);
	counter.present = file != NULL;
	if (file == NULL)
		return;
	char line[LINE_PIECE_SIZE + 1];
	while (counter.lines < COUNTER_LINES && fgets(line, sizeof line, file) != NULL) {
		size_t length = strlen(line), text = lineTextLength(line, length);
		counter.text[counter.lines] = std::string(line, text);
		counter.endsInLineFeed[counter.lines] = text < length;
		counter.lines++;
	}
	checkRead(file, dir, COUNTER_NAME);
	fclose(file);
}

std::string directoryOf(const std::string &path)
{
	size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lockFilePath(const std::string &dir)
{
	return dir + LOCK_NAME;
}

std::string turnstilePath(const std::string &dir)
{
	return dir + TURNSTILE_NAME;
}

// Ends the tool for a turnstile or a lock file (what names which) at path
// that could not be taken, with the reason.
[[noreturn]] static void refuseLockFile(const std::string &dir, const std::string &path, const char *what, int error)
{
	struct stat status;
	if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
		fail("the %s %s is a symbolic link, which fennor-tool does not follow; nothing changed (remove "
		     "it: the program makes a new one)",
		     what, quoted(path.c_str()).c_str());
	if (error == EINVAL)
		fail("the %s %s is not a regular file; nothing changed (remove it: the program makes a new one)", what,
		     quoted(path.c_str()).c_str());
	if (error == EACCES)
		fail("%s may not open or create the %s %s: %s", currentUser().c_str(), what, quoted(path.c_str()).c_str(),
		     strerror(error));
	fail("cannot lock the data directory %s (%s %s): %s", quoted(dir.c_str()).c_str(), what,
	     quoted(path.c_str()).c_str(), error != 0 ? strerror(error) : "unknown error");
}

// The tool has become the directory's owner by now (owner.h), so a lock
// file it creates is that user's; it makes no turnstile, which made as the
// owner could be one the web server's user may not open. A link or anything
// but a regular file under either name is refused, never followed. The
// tool takes the lock alone, as every writer does: through the turnstile,
// which holds back the pages that come after it, then the lock file.
void lockData(const std::string &dir)
{
	std::string path = turnstilePath(dir);
	errno = 0;
	if (passTurnstileNoFollow(path.c_str()) < 0)
		refuseLockFile(dir, path, "turnstile", errno);
	path = lockFilePath(dir);
	errno = 0;
	if (lockDataDirectoryNoFollow(path.c_str()) != 0)
		refuseLockFile(dir, path, "lock file", errno);
}

// Reads the four data files of dir afresh. The caller holds the lock.
void loadFiles(const std::string &dir)
{
	for (BestTable &table : bestTables) {
		table.present = 0;
		table.size = 0;
		table.cutBytes = 0;
		memset(table.readable, 0, sizeof table.readable);
	}
	list = ListFile();
	counter = CounterFile();
	linkedFiles.clear();
	loadBest(dir, &bestTables[0]);
	loadBest(dir, &bestTables[1]);
	loadList(dir);
	loadCounter(dir);
}

// Reads the four data files of dir under its lock.
void loadDataDirectory(const std::string &dir, bool naming)
{
	namingLinks = naming;
	lockData(dir);
	loadFiles(dir);
	unlockDataDirectory();
	namingLinks = false;
}

const std::vector<std::string> &linkedDataFiles(void)
{
	return linkedFiles;
}

// The eight counter values as the program converts them; missing lines
// count as absent.
int counterValue(int line)
{
	return toInt(counter.text[line].c_str());
}

std::vector<std::string> dataFileNames(void)
{
	return { BEST_TABLE_NAME, TODAY_TABLE_NAME, LIST_NAME, COUNTER_NAME };
}

// Collects the ring positions of one level for ringWalk.
struct RingCollection {
	int level;
	int *positions;
	int count;
};

// Takes position into the collection that context points to when its slot
// was read and holds a record; 0 ends the walk.
static int collectPosition(int position, void *context)
{
	RingCollection *collection = (RingCollection *)context;
	int slot = listSlot(collection->level, position);
	if (!list.readable[slot] || list.slots[slot].levelTag == EMPTY_LEVEL_TAG)
		return 0;
	collection->positions[collection->count++] = position;
	return 1;
}

// The ring positions of level, newest first, walking back from its position
// byte (position 0 followed by 99) up to the first empty record or the end
// of the file, at most the whole ring, as the pages walk it. The caller has
// checked the position byte.
int ringWalk(int level, int positions[RING_SIZE])
{
	RingCollection collection = { level, positions, 0 };
	walkRing(list.positions[level], collectPosition, &collection);
	return collection.count;
}
